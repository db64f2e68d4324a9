/*
 * Plays the user's part on the application's windows: the back key, the pull to refresh, and the
 * image a window's web view shows. Each handler looks up the first running application and then a
 * window in it, the top one or the one with the given ID, and answers without acting when there is
 * none. The registration function hooks the back key in as an event and the pull as a user action,
 * while the web view line is called from the "webview" line's handler.
 */
#include "app/WindowEventDriverLines.hpp"

#include <optional>
#include <string>

#include "host/HeadlessDriver.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/UserActors.hpp"
#include "platform/NotificationCenter.hpp"

using nlohmann::json;

namespace {
namespace windowevent_detail {

constexpr int kBackKeyCode = 0;

// The back key goes to the page of the window on top; whether a page
// listener took it is the answer (the host has no default of its own).
json runBackKey(const json&) {
    auto app = SLVCore::Instance().appManager().getFirstApp();
    auto top = app ? app->appWindow().getTopWebview() : nullptr;
    if (!top) return {{"error", "no window is shown to take the back key"}};
    // False is an ordinary answer here, not an error: the page had no listener that took the key.
    return {{"handled", top->dispatchKeyEvent(kBackKeyCode, json::object())}};
}

// A window takes the pull only after its page enabled it with
// {"support": true} in its pull-to-refresh options.
bool pullsToRefresh(const SLVCoreAppFrame& frame) {
    const json& options = frame.pullToRefreshOptions;
    auto support = options.is_object() ? options.find("support") : options.end();
    // Only the JSON boolean true counts; a missing key, 1 or "true" leaves the window without a
    // pull.
    return support != options.end() && *support == true;
}

// Gives nullopt both for another user action and for a window that cannot be pulled, so the caller
// cannot tell the two apart.
std::optional<json> actOnWindow(const json& line) {
    if (line.value("user", json()) != "pullToRefresh") return std::nullopt;
    auto id = line.find("window");
    auto app = SLVCore::Instance().appManager().getFirstApp();
    if (!app || id == line.end() || !id->is_string()) return std::nullopt;
    auto frame = app->appWindow().getFrameByID(id->get<std::string>());
    if (!frame || !pullsToRefresh(*frame)) return std::nullopt;
    // The frame goes along as the notification's object, which tells observers which window was
    // pulled.
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameRefreshTableHeaderEndNotificationKey, frame.get());
    return json{{"kind", "window"}, {"window", frame->frameID()}};
}

}  // namespace windowevent_detail
}  // namespace

const char* const kWindowWebViewLineUsage =
    R"(                 {"webview": "window", "id": ID, "pixels": "white"|"drawn"} sets the page image of a
                 window's web view (what the rendered-content check and captures see); prints
                 {"webview": "window", "id", "pixels"})";

bool runWindowWebViewLine(HeadlessDriver& d, json& line) {
    auto id = line.find("id");
    auto pixels = line.find("pixels");
    // The string test on the ID guards the get calls below, which would throw on another type.
    if (id == line.end() || !id->is_string() || pixels == line.end() || (*pixels != "white" && *pixels != "drawn")) {
        d.fail(R"(a window web view line is {"webview": "window", "id": ID, "pixels": "white"|"drawn"})");
        return false;
    }
    auto app = SLVCore::Instance().appManager().getFirstApp();
    auto frame = app ? app->appWindow().getFrameByID(id->get<std::string>()) : nullptr;
    if (!frame) {
        d.fail("no open window \"" + id->get<std::string>() + "\"");
        return false;
    }
    // The check above left only two values, so whatever is not "white" is "drawn".
    frame->webEngine().snapshot = *pixels == "white" ? SLVSnapshot::blankPage() : SLVSnapshot::drawnPage();
    d.writeLine({{"webview", "window"}, {"id", *id}, {"pixels", *pixels}});
    return true;
}

void registerWindowEventDriverLines() {
    using namespace windowevent_detail;
    HeadlessDriver::addEvent("backKey",
                             R"({"event": "backKey"}   the back key, given to the page of the window on top; the result
                 {"handled": bool} tells whether a page listener took it)",
                             runBackKey);
    host::UserActors::add("windows", nullptr, actOnWindow);
}
