#pragma once
// The component's diagnostic lines (failures of its codecs and stores). They
// go to standard error, one line each; a test may catch them instead. Keys,
// records and payloads never appear in them.
#include <functional>
#include <string>

namespace apsec {

void logLine(const std::string& line);

// Replaces where lines go (nullptr: standard error); returns the earlier sink.
using LogSink = std::function<void(const std::string&)>;
LogSink setLogSink(LogSink sink);

}  // namespace apsec
