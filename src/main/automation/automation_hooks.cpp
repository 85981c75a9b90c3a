/*
 * Turns the test build's arguments into shell hooks, checking each argument in turn; one unknown
 * argument fails the whole call. With "--automation", a hook runs once the shell has made its web
 * view: it lets WebKit automation drive that view, answers each session's request for a new view
 * with that same view, and closes the window when the page asks to close. With
 * "--dialog-answers=FILE", both dialog hooks read FILE again each time a dialog opens, so a test
 * can rewrite the file between dialogs.
 */
#include "automation_hooks.hpp"

#include <string>
#include <string_view>

#include "dialog_answers.hpp"

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  // The session drives the window that exists; it never opens another.
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Orlin Video Converter");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

void on_view_close(WebKitWebView*, gpointer window) {
  gtk_window_close(GTK_WINDOW(window));
}

}  // namespace

Result<ShellHooks> automation_hooks(int argc, char** argv) {
  ShellHooks hooks;
  constexpr std::string_view kAnswers = "--dialog-answers=";
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--automation") {
      hooks.controlled_by_automation = true;
    } else if (argument.starts_with(kAnswers)) {
      // The file name is copied out of argv into each lambda; a later --dialog-answers replaces
      // the file of an earlier one.
      std::string file(argument.substr(kAnswers.size()));
      hooks.answer_open_dialog = [file](const OpenDialogRequest&) {
        return read_dialog_answer(file, "open");
      };
      hooks.answer_save_dialog = [file](const SaveDialogRequest&) {
        return read_dialog_answer(file, "save");
      };
    } else {
      return Failure{"unknown argument " + std::string(argument)};
    }
  }
  if (hooks.controlled_by_automation) {
    hooks.on_web_view_created = [](WebKitWebContext* context, WebKitWebView* view,
                                   GtkWindow* window) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
      g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    };
  }
  return hooks;
}
