#pragma once

// The web view's data folder: the user's data folder (XDG data home, as GLib gives it) joined
// with the application identifier, made with its parents when nothing is there yet.

#include <string>
#include <string_view>

#include "result.hpp"

Result<std::string> prepare_data_folder(std::string_view identifier);
