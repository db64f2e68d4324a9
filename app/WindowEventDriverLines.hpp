#pragma once
// Script lines that play the user on the application's windows: the back key
// ({"event": "backKey"}) and pulling a window down to refresh it
// ({"user": "pullToRefresh", "window": id}).
#include <nlohmann/json.hpp>

class HeadlessDriver;

void registerWindowEventDriverLines();

// {"webview": "window", "id": ID, "pixels": "white"|"drawn"}: sets the page
// image a window's web view shows.
extern const char* const kWindowWebViewLineUsage;
bool runWindowWebViewLine(HeadlessDriver& d, nlohmann::json& line);
