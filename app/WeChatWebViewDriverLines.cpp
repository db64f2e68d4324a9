/*
 * Registers the "webview" script line and routes it by the web view it names: cashier, check and
 * window go to their own handlers, and wechat is played here. A WeChat line needs a running web
 * login with a screen. It performs at most one action, a navigation or a button tap, then prints
 * the state that action left and lets the main loop drain.
 */
#include "app/WeChatWebViewDriverLines.hpp"

#include "app/AlipayDriverLines.hpp"
#include "app/DriverLineSupport.hpp"
#include "app/WindowEventDriverLines.hpp"
#include "connectors/wechat/WXWebViewController.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "host/HeadlessDriver.hpp"
#include "platform/MainLoop.hpp"

using nlohmann::json;

void registerWeChatWebViewDriverLines() {
    HeadlessDriver::addLineKind(
        "webview",
        R"(web views:     {"webview": "wechat"} prints the WeChat web login's screen {"running", "title",
                 "url", "leftButton"}; with "navigate": URL the page navigates there (the web view
                 decides, and the line adds "decision": "allowed"|"cancelled"|"pending"); with
                 "tap": TITLE the navigation bar's button of that title is pressed)
)" + std::string(kAlipayWebViewLinesUsage) + "\n" + kWindowWebViewLineUsage,
        [](HeadlessDriver& d, json& line) {
            if (line["webview"] == "cashier" || line["webview"] == "check") return runAlipayWebViewLine(d, line);
            if (line["webview"] == "window") return runWindowWebViewLine(d, line);
            if (line["webview"] != "wechat") {
                d.fail("a webview line names its web view: \"wechat\" (the WeChat web login), \"cashier\" "
                       "(the Alipay web cashier), \"check\" (the Alipay render check) or \"window\" (a "
                       "window of the application)");
                return false;
            }
            auto handler = wechat::WapAuthHandler::shareWapAuthHandlerInstance();
            // Held for the line: a navigation may end the web login and release the screen.
            auto screen = handler->webViewController();
            if (!handler->running() || !screen) {
                d.fail("the WeChat web login is not shown");
                return false;
            }
            screen->view();
            auto web = screen->webView();
            json out = {{"webview", "wechat"}};
            if (line.contains("navigate")) {
                // The helper adds its outcome to the output object; when it returns false, no
                // state line is printed. A line holding both navigate and tap only navigates.
                if (!runLineNavigation(d, line, *web, out)) return false;
            } else if (line.contains("tap")) {
                const auto& button = screen->navigationItem.leftBarButtonItem;
                // The order of these tests matters: the title is read only from an existing
                // button, and the text only from a JSON string, since get would throw on another
                // type.
                if (!line["tap"].is_string() || !button || button->title != line["tap"].get<std::string>()) {
                    d.fail("no navigation bar button titled " + line["tap"].dump());
                    return false;
                }
                button->tap();
                out["tap"] = line["tap"];
            }
            // Read after the action, so a tap that ended the login prints running as false.
            out["running"] = handler->running();
            out["title"] = screen->title;
            out["url"] = web->url();
            const auto& button = screen->navigationItem.leftBarButtonItem;
            // No left button prints as null, which differs from a button with an empty title.
            out["leftButton"] = button ? json(button->title) : json(nullptr);
            d.writeLine(out);
            platform::MainLoop::shared().runUntilIdle();
            return true;
        });
}
