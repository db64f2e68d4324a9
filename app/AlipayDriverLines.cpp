/*
 * Runs script lines against the Alipay web cashier and the pending render check, answering in
 * JSON. Registration joins the run to two sources: the router's hook stores the opened cashier in
 * a weak slot, which cashier lines lock later, and universal link notifications go on to the
 * connector's default service. A cashier line makes at most one action on the web view or a bar
 * item, drains the main loop, and then reads the state it reports. A cashier opened before
 * registration is not found by the lines unless setAlipayDriverCashier names it.
 */
#include "app/AlipayDriverLines.hpp"

#include "app/DriverLineSupport.hpp"

#include <optional>
#include <string>

#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/SLVCore.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

using nlohmann::json;

const char* const kAlipayWebViewLinesUsage =
    R"(                 {"webview": "cashier", "navigate": URL} runs a navigation of the Alipay web cashier's top
                 screen through its policy ("decision": "allowed"|"cancelled"|"pending");
                 "respond": STATUS gives its load the server's answer (the page commits when
                 the cashier allows it); "finish": true or "fail": CODE ends its load; "tap": "back"|"refresh"|"close" taps
                 its back item, refresh item or toolbar close; each prints {"shown", "screens",
                 "url", "title"}. {"webview": "check", "status": CODE} answers the pending render
                 check's form with that HTTP status)";

namespace {

// One slot for the whole process. It is weak so that the script driver does not prolong the
// cashier's life: once the service is released, lock() gives null and cashier lines fail with "not
// shown".
std::weak_ptr<alipay::MQPWebService>& cashier() {
    static std::weak_ptr<alipay::MQPWebService> service;
    return service;
}

// Presses a bar item's button (its custom view's, when it has one); false
// when the item is missing, hidden or disabled.
bool pressItem(const std::shared_ptr<platform::UIBarButtonItem>& item) {
    if (!item) return false;
    // A button as custom view takes the tap itself, and its answer is final; the item's own action
    // is not tried after it.
    if (const auto button = std::dynamic_pointer_cast<platform::UIButton>(item->customView)) return button->tap();
    // Reached with a custom view only when that view is not a button: a hidden one refuses the
    // press, a visible one falls through to the item's action.
    if (item->customView && item->customView->hidden) return false;
    return item->tap();
}

bool runCheckLine(HeadlessDriver& d, const json& line) {
    const auto status = line.find("status");
    // The status must be a JSON integer: 200 passes, while 200.0 and "200" are refused.
    if (status == line.end() || !status->is_number_integer()) {
        d.fail("a check line needs \"status\": the HTTP status code of the answer");
        return false;
    }
    const long long code = status->get<long long>();
    if (!alipay::MQPWebViewCheck::shared()->answerPendingForm(code)) {
        d.fail("no render check is waiting for its answer");
        return false;
    }
    // Written before the loop is drained, so this line comes ahead of whatever the queued work
    // prints.
    d.writeLine({{"webview", "check"}, {"status", code}});
    platform::MainLoop::shared().runUntilIdle();
    return true;
}

// The first key found in the order navigate, respond, finish, fail, tap decides the action, and
// the others are ignored: a line with both "navigate" and "tap" only navigates. A line with none
// of them changes nothing itself and just reports the state. Once an action fails the function
// returns at once, so no state line is printed.
bool runCashierLine(HeadlessDriver& d, const json& line) {
    // Held for the line: an action may close the cashier and release the screen.
    const auto service = cashier().lock();
    const auto screen = service ? service->currentWebVC() : nullptr;
    // A service that is closing counts as not shown, even while it still has a current screen.
    if (!screen || !screen->webView || service->isClosing()) {
        d.fail("the Alipay web cashier is not shown");
        return false;
    }
    const auto web = screen->webView;
    json out = {{"webview", "cashier"}};
    if (line.contains("navigate")) {
        if (!runLineNavigation(d, line, *web, out)) return false;
    } else if (line.contains("respond")) {
        const json& status = line["respond"];
        // The type is tested first because get<long long>() throws on a string. The range includes
        // both ends: 100 and 599 pass, 99 and 600 do not.
        if (!status.is_number_integer() || status.get<long long>() < 100 || status.get<long long>() > 599) {
            d.fail("\"respond\" needs the HTTP status of the server's answer");
            return false;
        }
        if (!web->respond(status.get<long long>())) {
            d.fail("the cashier has no load waiting for its answer");
            return false;
        }
        out["respond"] = status;
    } else if (line.contains("finish")) {
        // Compared with the JSON value true, so 1 and "true" are refused.
        if (line["finish"] != true) {
            d.fail("\"finish\" takes true");
            return false;
        }
        if (!web->finishNavigation()) {
            d.fail("the cashier has no load in progress");
            return false;
        }
        out["finish"] = true;
    } else if (line.contains("fail")) {
        if (!line["fail"].is_number_integer()) {
            d.fail("\"fail\" needs the error code of the failed load");
            return false;
        }
        if (!web->failNavigation(line["fail"].get<long long>())) {
            d.fail("the cashier has no load in progress");
            return false;
        }
        out["fail"] = line["fail"];
    } else if (line.contains("tap")) {
        const json& tap = line["tap"];
        bool pressed = false;
        if (tap == "back") {
            pressed = pressItem(screen->navigationItem.leftBarButtonItem);
        } else if (tap == "refresh") {
            pressed = pressItem(screen->navigationItem.rightBarButtonItem);
        } else if (tap == "close") {
            const auto& toolbar = screen->toolbar;
            // Close sits on the screen's toolbar, not in the navigation item, so pressItem does
            // not apply and a missing or hidden toolbar has to be ruled out here.
            pressed = toolbar && !toolbar->hidden && toolbar->shutDownButton() && toolbar->shutDownButton()->tap();
        } else {
            d.fail("\"tap\" names an item: \"back\", \"refresh\" or \"close\"");
            return false;
        }
        if (!pressed) {
            // The get cannot throw: any tap other than the three known strings has already
            // returned above.
            d.fail("the cashier shows no " + tap.get<std::string>() + " item");
            return false;
        }
        out["tap"] = tap;
    }
    // Work queued by the action must run before the state is read, or the answer would show the
    // screens as they were.
    platform::MainLoop::shared().runUntilIdle();
    // Asked for again instead of reusing screen, since the action may have changed the top screen.
    // When the service is now closing, the answer is shown false, 0 screens and empty url and
    // title.
    const auto top = service->isClosing() ? nullptr : service->currentWebVC();
    out["shown"] = top != nullptr;
    out["screens"] = service->naviVC && !service->isClosing() ? service->naviVC->viewControllers().size() : 0;
    out["url"] = top && top->webView ? top->webView->url() : std::string();
    out["title"] = top && top->titleLabel() ? top->titleLabel()->text : std::string();
    d.writeLine(out);
    return true;
}

// The key window's direct subviews, back to front: what lies over the
// application's screen (the connector's loading view and its mask among them).
json showWindowViews() {
    json list = json::array();
    const auto window = platform::UIApplication::shared().keyWindow();
    // Without a key window the answer is an empty list, not an error.
    if (!window) return list;
    for (const auto& view : window->subviews()) {
        const auto& f = view->frame;
        list.push_back({{"tag", view->tag},
                        {"frame", {{"x", f.origin.x}, {"y", f.origin.y}, {"width", f.size.width}, {"height", f.size.height}}},
                        {"hidden", view->hidden},
                        {"pageFrame", view->pageFrameID}});
    }
    return list;
}

}  // namespace

void setAlipayDriverCashier(std::weak_ptr<alipay::MQPWebService> service) { cashier() = std::move(service); }

void registerAlipayDriverLines() {
    HeadlessDriver::addShow("windowViews",
                            std::string("the key window's direct subviews, back to front: [{\"tag\", \"frame\" {x, y, "
                                        "width, height}, \"hidden\", \"pageFrame\": the page frame that made it, \"\" for the "
                                        "application's own}]; the Alipay loading view is tagged \"") +
                                alipay::APayLoadView::kTag + "\", its mask \"" + alipay::APayLoadView::kMaskTag +
                                "\", the web cashier's mask \"" + alipay::MQPWebService::kMaskTag + "\"",
                            showWindowViews);
    alipay::APayRoute::setCashierOpenedHook(
        [](const std::shared_ptr<alipay::MQPWebService>& service) { setAlipayDriverCashier(service); });
    static std::optional<platform::NotificationCenter::Token> activity;
    // The static token lets a repeated call replace the hook but not add a second observer, which
    // would hand each link to the connector twice.
    if (activity) return;
    activity = platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreOpenUniversalLinksNotification, nullptr, [](const platform::Notification& n) {
            if (!n.userInfo.is_object()) return;
            const auto url = n.userInfo.find("url");
            const auto type = n.userInfo.find("activityType");
            // Both values must be strings; a notification lacking either is dropped without an
            // error line.
            if (url == n.userInfo.end() || !url->is_string() || type == n.userInfo.end() || !type->is_string())
                return;
            // The notification's "url" is passed on under the key "webpageURL", with
            // "activityType" unchanged.
            alipay::AlipaySDK::defaultService()->handleOpenUniversalLink(
                json{{"activityType", *type}, {"webpageURL", *url}}, nullptr);
        });
}

bool runAlipayWebViewLine(HeadlessDriver& d, json& line) {
    // Whatever is not "check" is run as a cashier line, so the caller must route only the two
    // supported values here.
    if (line["webview"] == "check") return runCheckLine(d, line);
    return runCashierLine(d, line);
}
