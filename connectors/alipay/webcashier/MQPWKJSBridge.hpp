#pragma once
// The web cashier's script bridge. Pages reach the native screen by
// navigating to "alipayjsbridge://<command>?<query>" or by posting such a URL
// text to the script message handler "MQPJSBridgeScheme"; the screen runs
// the command and calls back into the page by evaluating script. Main thread
// only.
//
// The command set works on `MQPJSBridgeScreen`, the operations of a cashier
// screen the bridge drives; `MQPWebVC` is driven through an adapter, so the
// commands can also be played against any other screen.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/WebView.hpp"

namespace alipay {

class MQPWebVC;

// What receives bridge URLs: the cashier screen. Answers whether the URL was
// a bridge command (the navigation that carried it is then cancelled).
class MQPJSBridgeURLHandler {
public:
    virtual ~MQPJSBridgeURLHandler() = default;
    virtual bool onJSBridgeURLHandler(const std::string& url) = 0;
};

// The screen operations bridge commands run.
class MQPJSBridgeScreen {
public:
    virtual ~MQPJSBridgeScreen() = default;
    virtual void back() = 0;
    virtual void refresh() = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Ends the cashier with the result, or with none.
    virtual void onExitWithResult(const std::optional<nlohmann::json>& result) = 0;
    virtual void showBackButton(bool show) = 0;
    virtual void showRefreshButton(bool show) = 0;
    // The page's "action" data for the service's delegate.
    virtual void onAction(const nlohmann::json& data) = 0;
    // Opens a further cashier screen: {"url", and "method", "title" when given}.
    virtual void pushWnd(const nlohmann::json& params) = 0;
    // Runs the bridge script in the page again.
    virtual void loadJSBridge() = 0;
    // Evaluates script in the page; the answer is not awaited.
    virtual void evaluateScript(const std::string& script) = 0;
};

// The script message handler registered as "MQPJSBridgeScheme".
class MQPWKJSBridge : public platform::WKScriptMessageHandler {
public:
    static constexpr const char* kScheme = "alipayjsbridge";
    static constexpr const char* kMessageHandlerName = "MQPJSBridgeScheme";
    static constexpr const char* kBridgeScriptName = "bridge.js";
    static constexpr const char* kSDKInfoVersion = "15.8.30";

    static std::shared_ptr<MQPWKJSBridge> initWithDelegate(std::weak_ptr<MQPJSBridgeURLHandler> delegate);

    // Not retained: the screen owns the bridge.
    std::weak_ptr<MQPJSBridgeURLHandler> delegate;

    // Text bodies of "MQPJSBridgeScheme" messages go to the delegate as URLs;
    // everything else is ignored.
    void didReceiveScriptMessage(platform::WKUserContentController& controller,
                                 const platform::WKScriptMessage& message) override;

    // The screen's side of the bridge (MQPWebVC's onJSBridgeURLHandler,
    // loadJSBridge and onCallNativeFunc run these on itself).
    static bool handleURL(MQPWebVC& vc, const std::string& url);
    // Evaluates the bundle's bridge script in the screen's web view; the
    // completion (may be empty) hears whether it ran without error.
    static void loadJSBridge(MQPWebVC& vc, std::function<void(bool)> completion);
    static void callNativeFunc(MQPWebVC& vc, const std::string& query);

    // Runs a bridge URL on the screen: false for anything but an
    // "alipayjsbridge" URL, true for every command, known or not.
    static bool handleURL(MQPJSBridgeScreen& screen, const std::string& url);
    // Runs a "callNativeFunc" query ("func=<name>&cbId=<id>&data=<JSON>").
    static void callNativeFunc(MQPJSBridgeScreen& screen, const std::string& query);

    // Query parameters: pieces split at "&", key before the first "=", value
    // after it percent-decoded; pieces with an empty side, a key that is not
    // UTF-8 or a value that does not decode to UTF-8 are skipped. Nullopt for a text under 2 characters.
    static std::optional<nlohmann::json> dictionaryFromString(const std::string& query);
    // The text after the first `start` (all of it when absent), cut before
    // the first `end` (kept whole when `end` is empty or absent); nullopt when
    // that leaves nothing.
    static std::optional<std::string> subStrInStr(const std::string& text, const std::string& start,
                                                  const std::string& end);
    // The result an exit carries: Base64 of a JSON object whose "name" holds
    // "loc:setResult('memo','status','result')" statements joined by ";"; the
    // last statement with a status wins. Nullopt when there is none.
    static std::optional<nlohmann::json> exitResult(const std::optional<std::string>& base64);
    // The boolean a page means: a boolean as it is, a number when non-zero,
    // a text reading as yes/true or a non-zero number; NO for anything else.
    static bool boolValue(const nlohmann::json* value);
    // The script answering "sdkInfo" for the callback id.
    static std::string sdkInfoScript(const std::string& callbackId);
    // `text` escaped to sit inside a quoted script string literal (either quote).
    static std::string scriptStringLiteralBody(const std::string& text);

    // The bridge script of the bundle, read once per process; nullopt (and
    // read again next time) while the file is missing.
    static std::optional<std::string> bridgeScript(const std::string& bundleName);
    // Evaluates the bridge script in `webView`; the completion (may be empty)
    // hears whether it ran without error (NO, nothing evaluated, without a script).
    static void injectBridgeScript(platform::WebEngine& webView, const std::string& bundleName,
                                   std::function<void(bool)> completion);
    // Test handle: forgets the cached script.
    static void resetBridgeScriptCache();
};

}  // namespace alipay
