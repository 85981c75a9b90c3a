#pragma once

// The native open and save dialogs that the page asks for. They do not block the main loop: done
// runs on the main thread once the user has answered, with the chosen paths (none when the dialog
// was cancelled) or a failure.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge_message.hpp"
#include "result.hpp"

using DialogDone = std::function<void(Result<std::vector<std::string>>)>;

void show_open_dialog(GtkWindow* parent, const OpenDialogRequest& request, DialogDone done);
void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, DialogDone done);

// "*.[mM][pP]4": GTK 3 matches patterns case-sensitively, and "clip.MP4" is a video too.
std::string extension_pattern(std::string_view extension);
