/*
 * Lets a script act as the device's sensors and file system. Motion and proximity events check
 * their keys, then feed the shared accelerometer or device and answer with what they read there; a
 * "device" line replaces the list of system files in the device profile. A show reads the risk
 * component's log files back as a JSON array. Input is checked in full before it is applied, so a
 * refused line or event changes nothing.
 */
#include "app/DeviceDriverLines.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/errorlog/ASSLogger.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"
#include "host/HeadlessDriver.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"

using nlohmann::json;

namespace {
namespace devicedriver_detail {

json errorAnswer(const std::string& text) { return {{"error", text}}; }

// One accelerometer reading in g, given to every running watch.
json runMotion(const json& line) {
    double axes[3] = {0, 0, 0};
    const char* names[3] = {"x", "y", "z"};
    // All three axes must be finite numbers before feed is called: {"x": 0.5, "y": -0.5} stops at
    // "z", and no watch gets a partial reading.
    for (int i = 0; i < 3; ++i) {
        auto it = line.find(names[i]);
        if (it == line.end() || !it->is_number() || !std::isfinite(it->get<double>()))
            return errorAnswer(R"(a motion event needs "x", "y" and "z": the acceleration in g)");
        axes[i] = it->get<double>();
    }
    if (!platform::Accelerometer::isAvailable()) return errorAnswer("the device has no accelerometer");
    // Counted before the reading is delivered, so watches that start or stop in response do not
    // alter the result.
    const std::size_t watching = platform::Accelerometer::activeCount();
    platform::Accelerometer::feed(axes[0], axes[1], axes[2]);
    return {{"watching", watching}};
}

// Something comes near the screen or goes away; the device tells watchers
// only while monitoring is on and the state changes.
json runProximity(const json& line) {
    auto near = line.find("near");
    if (near == line.end() || !near->is_boolean()) return errorAnswer(R"(a proximity event needs "near": true or false)");
    auto& device = platform::Device::currentDevice();
    if (!device.isProximitySensorAvailable()) return errorAnswer("the device has no proximity sensor");
    device.feedProximity(near->get<bool>());
    // Both values are read from the device after the feed instead of echoing the line, so the
    // result shows what the device made of it.
    return {{"monitoring", device.isProximityMonitoringEnabled()}, {"near", device.proximityState()}};
}

bool runDeviceLine(HeadlessDriver& d, json& line) {
    const json& settings = line["device"];
    // For anything but an object, files is set to end(); the test below then fails on is_object
    // before files is read through.
    auto files = settings.is_object() ? settings.find("systemFiles") : settings.end();
    if (!settings.is_object() || files == settings.end() || !files->is_array()) {
        d.fail(R"(a device line is {"device": {"systemFiles": [absolute paths]}})");
        return false;
    }
    std::vector<std::string> paths;
    for (const auto& f : *files) {
        // The empty test guards the [0]. "/Applications/Store.app" passes;
        // "Applications/Store.app" and "" are refused.
        if (!f.is_string() || f.get<std::string>().empty() || f.get<std::string>()[0] != '/') {
            d.fail(R"("systemFiles" holds absolute path strings)");
            return false;
        }
        paths.push_back(f.get<std::string>());
    }
    // The new list takes the place of the old one, so an empty array clears it.
    platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemFiles = paths; });
    d.writeLine({{"device", {{"systemFiles", paths}}}});
    return true;
}

// The lines of the risk component's error logs, oldest day first (each line
// ends with ";" in the file; it is left out here).
json showRiskErrorLog() {
    auto& logger = apsec::ASSLogger::sharedInstance();
    // The logger is left to go idle first, so the files are not listed while it still has work
    // under way.
    logger.waitUntilIdle();
    using Storage = apsec::VevUraDLocalStorage;
    json lines = json::array();
    auto names = Storage::getDocumentsFolderFileListFromFolder(Storage::kFolderLibrary, apsec::ASSLogger::kSubPath,
                                                               nullptr);
    // A folder that gives no listing shows as an empty array, not as an error.
    if (!names) return lines;
    // Day order comes from sorting the names, so it relies on file names that sort by date.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        auto data = Storage::loadDataFromFile(name, Storage::kFolderLibrary, apsec::ASSLogger::kSubPath);
        // A file that cannot be loaded is passed over, and the others are still shown.
        if (!data) continue;
        // Starts empty for each file, and a ';' is what sends it out: "a;", a newline and "b;"
        // give "a" and "b". Text after the last ';' is not listed and does not run into the next
        // file.
        std::string line;
        for (const auto byte : *data) {
            if (byte == ';') {
                lines.push_back(line);
                line.clear();
            } else if (byte != '\n') {
                line += static_cast<char>(byte);
            }
        }
    }
    return lines;
}

}  // namespace devicedriver_detail
}  // namespace

void registerDeviceDriverLines() {
    using namespace devicedriver_detail;
    HeadlessDriver::addEvent("motion",
                             R"({"event": "motion", "x": 0.5, "y": -0.5, "z": -1}   one accelerometer reading in g for
                 the running watches; the result gives how many watch ("watching"))",
                             runMotion);
    HeadlessDriver::addEvent("proximity",
                             R"({"event": "proximity", "near": true}   something comes near the screen (false: goes
                 away); watches hear of it only while monitoring is on and the state changes; the result
                 gives "monitoring" and the state the device now reads ("near"))",
                             runProximity);
    HeadlessDriver::addShow("riskErrorLog",
                            "the lines of the risk component's error logs (device-integrity findings among them)",
                            showRiskErrorLog);
    HeadlessDriver::addLineKind(
        "device",
        R"(the device:    {"device": {"systemFiles": ["/Applications/Store.app"]}}   sets the system files
                 the device shows outside the sandbox (the integrity probe looks for them); prints
                 the line back)",
        runDeviceLine);
}
