// The shell with a small test page of its own in place of the program's page, driven by the
// shell suite. Commands go to dispatch_command, except for the test's own: "test_emit" emits an
// event from the calling window, "test_hold" is an asynchronous call that is never answered, like
// a watch of a file that does not change, "test_files_to_watch" answers the paths of the files in
// the folder that ORLIN_TEST_WATCH_FOLDER names, for the page to keep watching, "test_probe"
// answers the files of ORLIN_TEST_PROBE_PICKED and ORLIN_TEST_PROBE_OTHER with the number of the
// page's load, and "test_say" writes its text to standard output.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app_configuration.hpp"
#include "app_shell.hpp"
#include "automation_hooks.hpp"
#include "command_table.hpp"
#include "executable_path.hpp"
#include "task_runtime.hpp"

const PageTable& shell_test_page_table();

namespace {

Task hold_forever(CommandCall call) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
  reply_command(call, nullptr);
}

void test_command_handler(CommandCall call) {
  if (call.name == "test_emit") {
    auto failed = call.window->emit_event(call.arguments.value("event", ""),
                                          call.arguments.value("payload", nlohmann::json()));
    reply_command(call, failed ? CommandReply(CommandError{*failed}) : CommandReply(nullptr));
    return;
  }
  if (call.name == "test_files_to_watch") {
    nlohmann::json paths = nlohmann::json::array();
    if (const char* folder = std::getenv("ORLIN_TEST_WATCH_FOLDER")) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        paths.push_back(entry.path().string());
      }
    }
    reply_command(call, paths);
    return;
  }
  if (call.name == "test_probe") {
    const char* picked = std::getenv("ORLIN_TEST_PROBE_PICKED");
    const char* other = std::getenv("ORLIN_TEST_PROBE_OTHER");
    static int loads = 0;
    reply_command(call,
                  picked == nullptr || other == nullptr
                      ? nlohmann::json(nullptr)
                      : nlohmann::json{{"picked", picked}, {"other", other}, {"load", ++loads}});
    return;
  }
  if (call.name == "test_say") {
    std::puts(call.arguments.value("text", "").c_str());
    std::fflush(stdout);
    reply_command(call, nullptr);
    return;
  }
  if (call.name == "test_hold") {
    std::puts("holding");
    std::fflush(stdout);
    spawn_task(hold_forever(std::move(call)));
    return;
  }
  dispatch_command(std::move(call));
}

}  // namespace

int main(int argc, char** argv) {
  determine_executable_path();
  // "--show-at-start": the window shows without the page asking, for a test that closes it
  // without WebDriver.
  bool show_at_start = argc > 1 && std::string_view(argv[1]) == "--show-at-start";
  if (show_at_start) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  auto hooks = automation_hooks(argc, argv);
  if (!hooks) {
    std::fprintf(stderr, "Error running the application: %s\n", hooks.error().c_str());
    return 2;
  }
  AppShell shell;
  shell.hooks = std::move(hooks).value();
  register_command_handler(shell, test_command_handler);
  AppSettings settings = compiled_app_settings();
  settings.page_table = &shell_test_page_table();
  settings.windows.front().visible_when_created = show_at_start;
  auto ran = run_event_loop(shell, settings);
  if (!ran) {
    std::fprintf(stderr, "Error running the application: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
