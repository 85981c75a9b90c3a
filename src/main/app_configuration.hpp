#pragma once

// The application's compiled-in settings: the one window, the identifier that names the web
// view's data folder, the icon and the page. The program reads no setting from anywhere else.

#include "app_settings.hpp"

const AppSettings& compiled_app_settings();
