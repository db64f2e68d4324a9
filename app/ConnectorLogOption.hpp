#pragma once
// The executable's --connector-log FILE: the WeChat connector's log lines
// (each "wxlog:..."; the connector leaves its secrets out) are appended to
// FILE, one a line, for the whole run; standard error keeps the driver's own.
#include <string>

// Starts the connector's log into `path` (created or emptied). False, with
// `error` set, when the file cannot be written.
bool applyConnectorLogOption(const std::string& path, std::string& error);
