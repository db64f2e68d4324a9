#pragma once
// Runs the executable on a script in a sandbox of the test's own and reads
// what it printed.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qvtest {

struct ScriptRun {
    int status = -1;
    int localPort = 0;                // the port of the run's {"localServer"} line (every run takes a free one)
    std::vector<nlohmann::json> out;  // the other JSON objects of standard output
    std::vector<std::string> err;     // the lines of standard error

    // The printed lines whose `key` is `value`, in order.
    std::vector<nlohmann::json> linesWhere(const std::string& key, const nlohmann::json& value) const;
    // The answers to a page callback id, in order.
    std::vector<nlohmann::json> answersTo(const std::string& callbackId) const;
    // The first line of standard error, "" when there is none.
    std::string firstError() const { return err.empty() ? std::string() : err.front(); }
};

// A Payment "request" line paying a WeChat Pay order of the demo package's
// app id, answered to `callbackId`.
nlohmann::json wxpayRequestLine(const std::string& callbackId);

// The two UI lines that make and show a second window `id` (the package's
// second.html), and `line` as a page call of that window.
std::vector<nlohmann::json> secondWindowLines(const std::string& id);
nlohmann::json inFrame(nlohmann::json line, const std::string& id);

// Plays `script` with `options` before it, the sandbox under `dir`.
ScriptRun runAppScript(const std::filesystem::path& dir, const std::filesystem::path& script,
                       const std::string& options = "");
// Writes `lines` as a script under `dir` and plays it.
ScriptRun runAppLines(const std::filesystem::path& dir, const std::vector<nlohmann::json>& lines,
                      const std::string& options = "");

}  // namespace qvtest
