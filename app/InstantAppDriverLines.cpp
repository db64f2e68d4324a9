/*
 * Lets a script play the host's menu and its ad component. A "sharePanel" line opens the shared
 * panel over the root view and prints the entries of its sheet. An "adBridge" line finds the
 * mini-program bridge, registers with it the first time, then launches a mini program or hands
 * over a URL. Bridge and component sit in one process-wide AdState, so the connection carries over
 * from line to line. Both handlers run the main loop until idle, so queued answers come out before
 * the handler returns.
 */
#include "app/InstantAppDriverLines.hpp"

#include "app/DriverLineSupport.hpp"

#include <memory>
#include <optional>
#include <string>

#include "host/HeadlessDriver.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/QVKivAdProtocols.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/SimulatedWeChat.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/commerce/share/QVFAppShareView.hpp"

using nlohmann::json;

namespace {
namespace instantapp_detail {

using PGPluginParamHelper::getStringFromDict;

// The view the host's menu shows the panel over: the key window's root view.
std::shared_ptr<platform::UIView> menuView() {
    auto window = platform::UIApplication::shared().keyWindow();
    // Without a key window or a root controller the result is null, and the panel is then asked to
    // show over a null view.
    auto root = window ? window->rootViewController() : nullptr;
    return root ? root->view() : nullptr;
}

bool runSharePanelLine(HeadlessDriver& d, json& line) {
    const json& form = line["sharePanel"];
    auto panel = QVFAppShareView::Instance();
    if (form == "page") {
        // Fields missing from the line are handed to the panel as empty optionals; they are not an
        // error here.
        panel->showSharePanel(menuView(), getStringFromDict(line, "title"), getStringFromDict(line, "content"), getStringFromDict(line, "href"));
    } else if (form == "app") {
        panel->showAppSharePanel(menuView(), getStringFromDict(line, "name"), getStringFromDict(line, "appid"), getStringFromDict(line, "icon"),
                                 getStringFromDict(line, "href"), getStringFromDict(line, "content"));
    } else {
        d.fail(R"("sharePanel" is "page" (with "title", "content", "href") or "app" (with "name", "appid", "icon", "href", "content"))");
        return false;
    }
    // The sheet is read once the loop is idle, so work the panel queued while opening is done by
    // then.
    platform::MainLoop::shared().runUntilIdle();
    auto sheet = panel->actionSheet();
    // Stays an empty array when no sheet is visible; the line still prints and counts as handled.
    json entries = json::array();
    if (sheet && sheet->isVisible())
        for (long long i = 0; i < sheet->numberOfButtons(); ++i) entries.push_back(sheet->buttonTitleAtIndex(i));
    d.writeLine({{"sharePanel", form}, {"entries", entries}});
    return true;
}

// The ad component's side of the bridge: prints each answer it hears.
class AdComponent : public QVKivAdWxApiProtocol {
public:
    // Borrowed, not owned: connectBridge sets it, and an answer heard while it is null prints
    // nothing.
    HeadlessDriver* driver = nullptr;
    void wxApiOnResp(const std::optional<std::string>& extMsg) override {
        if (driver) driver->writeLine({{"adBridge", "wxApiOnResp"}, {"extMsg", textOrNull(extMsg)}});
    }
};

struct AdState {
    std::shared_ptr<AdComponent> component = std::make_shared<AdComponent>();
    platform::Id object;  // the bridge, found by class name
    // Also marks that connecting is done: once it is set, connectBridge neither creates nor
    // registers again.
    std::shared_ptr<QVKivAdWmSDKProtocol> bridge;
};

AdState& ad() {
    static auto* state = new AdState();  // lives as long as the process
    return *state;
}

// Finds the bridge by class name, as the ad component does, and registers it
// with the app id and universal link of Info.plist's "weixin" dictionary.
bool connectBridge(HeadlessDriver& d) {
    auto& state = ad();
    // Set ahead of the early return, so answers go to the latest line's driver even when an
    // earlier line made the connection.
    state.component->driver = &d;
    if (state.bridge) return true;
    auto* cls = platform::classFromString("QVKivAdWmApi");
    state.object = cls ? cls->createInstance() : nullptr;
    // Null both when the class is not found and when its object does not implement the protocol.
    // The bridge then stays unset, and the next line tries again.
    state.bridge = std::dynamic_pointer_cast<QVKivAdWmSDKProtocol>(state.object);
    if (!state.bridge) {
        d.fail("the application has no mini-program bridge (QVKivAdWmApi)");
        return false;
    }
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto weixin = info.find("weixin");
    // A "weixin" entry that is absent or not a dictionary becomes {}, and both settings then reach
    // registerApp as "".
    const json settings = weixin != info.end() && weixin->is_object() ? *weixin : json::object();
    const bool registered = state.bridge->registerApp(getStringFromDict(settings, "appid").value_or(""),
                                                      getStringFromDict(settings, "UniversalLinks").value_or(""), state.component);
    // The result is reported, not acted on: after a false the line still goes on to its action.
    d.writeLine({{"adBridge", "registerApp"}, {"result", registered}});
    return true;
}

bool runAdBridgeLine(HeadlessDriver& d, json& line) {
    const json& action = line["adBridge"];
    // Checked before connecting, so a misspelt action neither creates the bridge nor registers the
    // component.
    if (action != "launch" && action != "handleOpenUrl") {
        d.fail(R"("adBridge" is "launch" (with "userName", "path", "type") or "handleOpenUrl" (with "url"))");
        return false;
    }
    if (!connectBridge(d)) return false;
    auto bridge = ad().bridge;
    if (action == "launch") {
        auto user = getStringFromDict(line, "userName");
        if (!user) {
            d.fail(R"(a mini-program launch needs "userName")");
            return false;
        }
        // The callback keeps a reference to d, so the driver has to outlive the launch. A missing
        // "path" becomes "", while a missing "type" is passed on as absent.
        bridge->launchMiniProgram(*user, getStringFromDict(line, "path").value_or(""), getStringFromDict(line, "type"),
                                  [&d](bool ok) { d.writeLine({{"adBridge", "launch"}, {"result", ok}}); });
    } else {
        // WeChat's latest answer unless the line gives the URL.
        auto url = getStringFromDict(line, "url");
        const auto& answered = platform::SimulatedWeChat::shared().answered();
        // The line's own "url" wins. Without it the last entry is taken: after answers A and then
        // B, that is B.
        if (!url && !answered.empty()) url = answered.back();
        if (!url) {
            d.fail(R"(WeChat has answered nothing yet: give "url")");
            return false;
        }
        // handleOpenUrl runs while the argument is being built, so an answer the component hears
        // during that call is printed before this line.
        d.writeLine({{"adBridge", "handleOpenUrl"}, {"handled", bridge->handleOpenUrl(*url)}});
    }
    platform::MainLoop::shared().runUntilIdle();
    return true;
}

}  // namespace instantapp_detail
}  // namespace

void registerInstantAppDriverLines() {
    using namespace instantapp_detail;
    HeadlessDriver::addLineKind(
        "sharePanel",
        R"(share panel:   {"sharePanel": "page", "title", "content", "href"} or {"sharePanel": "app", "name",
                 "appid", "icon", "href", "content"} opens the instant-app share panel as the host's
                 menu does; prints {"sharePanel", "entries"}; {"user": "tap", "title": ENTRY} chooses)",
        runSharePanelLine);
    HeadlessDriver::addLineKind(
        "adBridge",
        R"(ad component:  {"adBridge": "launch", "userName", "path", "type"} has the host's ad component open
                 a WeChat mini program through the bridge it finds by class name (registered first
                 with Info.plist's "weixin" settings); prints {"adBridge": "launch", "result"};
                 {"adBridge": "handleOpenUrl", "url"} hands it a URL from WeChat (default: WeChat's
                 latest answer) and prints {"adBridge": "handleOpenUrl", "handled"}; the answer it
                 hears prints {"adBridge": "wxApiOnResp", "extMsg"})",
        runAdBridgeLine);
}
