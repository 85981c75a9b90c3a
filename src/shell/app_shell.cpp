#include "app_shell.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "data_folder.hpp"
#include "file_watcher.hpp"
#include "local_file_filter.hpp"
#include "local_file_rules.hpp"
#include "main_queue.hpp"
#include "page_scheme.hpp"
#include "run_folder.hpp"
#include "security_policy.hpp"
#include "shell_state.hpp"
#include "shell_window.hpp"
#include "task_runtime.hpp"

namespace {

Result<WebKitWebContext*> make_web_context(ShellState& state, const std::string& data_folder) {
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                      "base-cache-directory", data_folder.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (context == nullptr) {
    return Failure{"cannot create the web view's context"};
  }
  register_page_scheme(context, state);
  return context;
}

// The compiled rule list names every file picked or dropped, so it lives in a folder of this
// run's own in the user's runtime folder, private to the user, and goes when the run ends.
Result<RunFolder> make_rules_folder(const std::string& identifier) {
  std::unique_ptr<char, decltype(&g_free)> parent(
      g_build_filename(g_get_user_runtime_dir(), identifier.c_str(), nullptr), g_free);
  auto folder = make_run_folder(parent.get());
  if (!folder) {
    return Failure{"cannot make the folder of the preview's file rules: " + folder.error()};
  }
  return folder;
}

}  // namespace

void register_command_handler(AppShell& shell, std::function<void(CommandCall)> handler) {
  shell.command_handler = std::move(handler);
}

Result<void> run_event_loop(AppShell& shell, const AppSettings& settings) {
  if (settings.page_table == nullptr) {
    return Failure{"no page table"};
  }
  auto data_folder = prepare_data_folder(settings.identifier);
  if (!data_folder) {
    return Failure{data_folder.error()};
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return Failure{"cannot open the display"};
  }
  // Destroyed, and so removed, on every way out of here.
  auto rules_folder = make_rules_folder(settings.identifier);
  if (!rules_folder) {
    return Failure{rules_folder.error()};
  }
  // Builds before this one kept the list in the data folder, from one run to the next.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(data_folder.value()) / "content-rules",
                              ignored);
  auto* state = new ShellState;
  state->loop = g_main_loop_new(nullptr, FALSE);
  state->shell = &shell;
  state->settings = &settings;
  state->commands.post_to_main = [state](std::function<void()> work) {
    return post_to_main(state->queue, std::move(work));
  };
  state->security_policy = compose_security_policy(kLocalFileSource);
  // Compiled while the window and its page start; the page origin answers nothing before the
  // list is in force, so no file loads unchecked.
  start_local_file_filter(state->local_files, rules_folder.value().path,
                          [state](std::string description) {
                            state->failure = std::move(description);
                            g_main_loop_quit(state->loop);
                          });

  auto context = make_web_context(*state, data_folder.value());
  if (!context) {
    return Failure{context.error()};
  }
  for (const auto& window : settings.windows) {
    auto made = make_window(*state, context.value(), window);
    if (!made) {
      return made;
    }
  }
  g_main_loop_run(state->loop);
  end_main_queue(state->queue);
  // No thread of the program runs once this returns, since exit then destroys static objects
  // that they might use: the command thread ends first, then the file watchers' thread, whose
  // last calls may still need a watch task to take their change, then the task runtime, whose
  // watch tasks are left suspended.
  stop_command_thread(state->commands);
  end_file_watchers();
  end_task_runtime();
  for (const auto& window : state->windows) {
    gtk_widget_destroy(window->window);
  }
  finish_local_file_filter(state->local_files);
  if (!state->failure.empty()) {
    return Failure{state->failure};
  }
  return {};
}
