/*
 * Builds script lines, runs the app executable on them through the shell and sorts what it printed
 * into a ScriptRun. runAppLines writes the script file and passes it to runAppScript, which waits
 * for the process to end before it reads the captured output files. Tests then search the parsed
 * lines by key or callback id.
 */
#include "app/tests/ScriptRunSupport.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

namespace qvtest {

using nlohmann::json;

std::vector<json> ScriptRun::linesWhere(const std::string& key, const json& value) const {
    std::vector<json> found;
    // The contains test must come first: reading a missing key of a const JSON object is
    // undefined.
    for (const auto& l : out)
        if (l.contains(key) && l[key] == value) found.push_back(l);
    return found;
}

std::vector<json> ScriptRun::answersTo(const std::string& callbackId) const { return linesWhere("callbackId", callbackId); }

ScriptRun runAppScript(const std::filesystem::path& dir, const std::filesystem::path& script, const std::string& options) {
    const auto out = dir / "script-out.txt";
    const auto err = dir / "script-err.txt";
    // Paths are single-quoted, so they may hold spaces but must hold no single quote; `options`
    // stays bare so the shell splits it into arguments.
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (dir / "sandbox").string() + "' " +
                            options + " --script '" + script.string() + "' >'" + out.string() + "' 2>'" +
                            err.string() + "'";
    const int rc = std::system(cmd.c_str());
    ScriptRun r;
    // Exit codes run from 0 to 255, so -1 can only mean the command did not exit normally.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream o(out);
    for (std::string line; std::getline(o, line);) {
        // With exceptions off, text that is not JSON gives a discarded value, which fails
        // is_object and is skipped.
        auto j = json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("localServer")) r.localPort = j["localServer"].value("port", 0);
        else if (j.is_object()) r.out.push_back(std::move(j));
    }
    std::ifstream e(err);
    for (std::string line; std::getline(e, line);) r.err.push_back(line);
    return r;
}

ScriptRun runAppLines(const std::filesystem::path& dir, const std::vector<json>& lines, const std::string& options) {
    const auto script = dir / "script.jsonl";
    {
        // The inner scope closes the stream, so the whole script is on disk before the app reads
        // it.
        std::ofstream s(script);
        for (const auto& l : lines) s << l.dump() << "\n";
    }
    return runAppScript(dir, script, options);
}

nlohmann::json wxpayRequestLine(const std::string& callbackId) {
    const nlohmann::json order = {{"appid", "wxdemoappid0001"}, {"partnerid", "1900000109"},
                                  {"prepayid", "wx20261212demo0101"}, {"package", "Sign=WXPay"},
                                  {"noncestr", "5K8264ILTKCH16CQ"}, {"timestamp", "1765500200"},
                                  {"sign", "C380BEC2BFD727A4B6845133519F3AD6"}};
    return {{"feature", "Payment"}, {"action", "request"}, {"args", {"wxpay", order, callbackId}}};
}

std::vector<json> secondWindowLines(const std::string& id) {
    // Callback ids derive from `id`: "w2" is answered under "cb-win-w2" and "cb-show-w2".
    return {{{"feature", "UI"}, {"action", "execMethod"},
             {"args", {"NWindow", "NWindow", {id, {"second.html", {{"top", "0px"}}, "cb-win-" + id, nullptr, json::object()}}}}},
            {{"feature", "UI"}, {"action", "execMethod"}, {"args", {"UI", "show", {id, {"none", 0, nullptr, "cb-show-" + id}}}}}};
}

json inFrame(json line, const std::string& id) {
    line["frame"] = id;
    return line;
}

}  // namespace qvtest
