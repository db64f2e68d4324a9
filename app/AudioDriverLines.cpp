#include "app/AudioDriverLines.hpp"

#include <cmath>
#include <filesystem>

#include "host/HeadlessDriver.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCore.hpp"
#include "platform/RecorderStandIn.hpp"

using nlohmann::json;
using platform::recorder::Microphone;
using platform::recorder::Permission;

namespace {

json error(const std::string& text) { return json{{"error", text}}; }

const char* permissionName(Permission p) {
    switch (p) {
    case Permission::Granted: return "granted";
    case Permission::Denied: return "denied";
    case Permission::NotDetermined: return "notDetermined";
    }
    return "notDetermined";
}

json microphone(const json& line) {
    auto& mic = Microphone::shared();
    if (line.contains("permission")) {
        const json& p = line["permission"];
        Permission permission;
        if (p == "granted") permission = Permission::Granted;
        else if (p == "denied") permission = Permission::Denied;
        else if (p == "notDetermined") permission = Permission::NotDetermined;
        else return error("\"permission\" is \"granted\", \"denied\" or \"notDetermined\"");
        // Without "grant" in the line the answer set earlier is kept, because setPermission takes
        // both values together.
        bool grant = mic.grantOnRequest();
        if (line.contains("grant")) {
            if (!line["grant"].is_boolean()) return error("\"grant\" is true or false");
            grant = line["grant"].get<bool>();
        }
        mic.setPermission(permission, grant);
    } else if (line.contains("grant")) {
        // "grant" alone changes just the answer; the current permission is passed back in as it
        // is.
        if (!line["grant"].is_boolean()) return error("\"grant\" is true or false");
        mic.setPermission(mic.permission(), line["grant"].get<bool>());
    }
    // "file" goes before "tone": when a line has both, the tone is not looked at.
    if (line.contains("file")) {
        if (!line["file"].is_string()) return error("\"file\" is a script path");
        auto app = SLVCore::Instance().appManager().getFirstApp();
        const std::string path = PTPathUtil::absolutePath(line["file"].get<std::string>(), app);
        std::error_code ec;
        // The error_code form of is_regular_file answers false for a failed lookup instead of
        // throwing, so a missing file ends in the error below.
        if (path.empty() || !PTPathUtil::allowsReadPath(path, app) || !std::filesystem::is_regular_file(path, ec))
            return error("no readable file at " + line["file"].get<std::string>());
        mic.hearFile(path);
    } else if (line.contains("tone")) {
        const json& t = line["tone"];
        // The range leaves out 0 and includes 20000: 440 and 20000 pass, while 0, -1 and 20001 are
        // refused.
        if (!t.is_number() || !std::isfinite(t.get<double>()) || t.get<double>() <= 0 || t.get<double>() > 20000)
            return error("\"tone\" is a frequency in Hz, up to 20000");
        mic.hearTone(t.get<double>());
    }
    // The path is echoed as this line wrote it, such as "_doc/voice.wav"; when the line has no
    // "file" but the microphone does, just the file name is shown, "voice.wav".
    json hears = mic.file() ? json{{"file", line.value("file", mic.file()->filename().string())}}
                            : json{{"tone", mic.toneHz()}};
    return json{{"permission", permissionName(mic.permission())}, {"grant", mic.grantOnRequest()}, {"hears", hears}};
}

}  // namespace

void registerAudioDriverLines() {
    HeadlessDriver::addEvent(
        "microphone",
        R"({"event": "microphone", "permission": "granted", "grant": true}   the microphone permission
                 ("granted", "denied" or "notDetermined") and the user's answer when asked; with
                 "file": "_doc/voice.wav" (any audio file in a script root, heard in a loop) or
                 "tone": 440 (the default) it sets what recordings hear; the result is the state)",
        microphone);
}

void registerRecordModule() { platform::recorder::registerRecordStandIn(); }
