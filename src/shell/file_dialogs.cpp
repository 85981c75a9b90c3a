/*
 * Shows GTK native open and save choosers for the page, with the page's filters turned into glob
 * patterns that match either case. show hands the dialog and the callback to on_response in one
 * heap object. on_response collects the chosen paths only on accept, frees the dialog, and only
 * then calls done, so done may open another dialog straight away.
 */
#include "file_dialogs.hpp"

#include <memory>
#include <utility>

namespace {

// Created in show and deleted in on_response; it holds the dialog's only reference taken here.
struct OpenDialog {
  GtkFileChooserNative* dialog = nullptr;
  DialogDone done;
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    // The chooser takes the floating reference.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// One path that is not UTF-8 fails the whole choice rather than giving a shorter list than the
// user picked.
Result<std::vector<std::string>> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  bool all_utf8 = true;
  for (GSList* item = names; item != nullptr; item = item->next) {
    auto* name = static_cast<char*>(item->data);
    // Paths travel to the page as JSON text, which holds only UTF-8.
    if (g_utf8_validate(name, -1, nullptr)) {
      paths.emplace_back(name);
    } else {
      all_utf8 = false;
    }
  }
  g_slist_free_full(names, g_free);
  if (!all_utf8) {
    return Failure{"the chosen file's path is not UTF-8 text"};
  }
  return paths;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Takes ownership of the object made in show, so it is freed when the handler returns.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  // Cancelling or closing the dialog gives an empty list as a success, not a failure.
  Result<std::vector<std::string>> result = std::vector<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) {
    result = chosen_paths(GTK_FILE_CHOOSER(native));
  }
  // done is moved out before the dialog is unreferenced, so it survives the cleanup and runs last.
  auto done = std::move(open->done);
  g_object_unref(open->dialog);
  done(std::move(result));
}

void show(GtkFileChooserNative* dialog, DialogDone done) {
  auto* open = new OpenDialog{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// For "a*b": 'a' becomes "[aA]", '*' has no case and is a wildcard so becomes "[*]", and 'b'
// becomes "[bB]", giving "*.[aA][*][bB]".
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c);
    char upper = g_ascii_toupper(c);
    // Only letters differ between lower and upper case; digits and signs fall through to the next
    // checks.
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // A literal character of the extension, not a wildcard.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void show_open_dialog(GtkWindow* parent, const OpenDialogRequest& request, DialogDone done) {
  GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, request.filters);
  show(dialog, std::move(done));
}

void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, DialogDone done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, request.filters);
  if (request.default_path && !request.default_path->empty()) {
    const std::string& path = *request.default_path;
    // A bare name fills the name field; a path with a folder opens that folder too.
    if (path.find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(chooser, path.c_str());
    } else {
      std::unique_ptr<char, decltype(&g_free)> folder(g_path_get_dirname(path.c_str()), g_free);
      std::unique_ptr<char, decltype(&g_free)> name(g_path_get_basename(path.c_str()), g_free);
      gtk_file_chooser_set_current_folder(chooser, folder.get());
      gtk_file_chooser_set_current_name(chooser, name.get());
    }
  }
  show(dialog, std::move(done));
}
