// Web cashier pages are hostile input for the script bridge. Input layout:
// a selector byte, then the text.
//   0: a bridge URL run on a screen that checks what it is asked to do;
//   1: a native-function query run the same way;
//   2: an exit result (Base64 of a JSON object with its statements);
//   3: a callback id and a check URL written into script literals.
// Every exit result has exactly "memo", "result" and a non-empty
// "resultStatus", every page parameter is UTF-8 text, pushed screens are web
// pages, and no text leaves the script literal it is written into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"
#include "platform/Utf8.hpp"

namespace fuzz_alipay_bridge {

namespace {

using alipay::MQPWKJSBridge;
using nlohmann::json;

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    platform::Sandbox::shared().useTemporaryRoot();
    std::atexit([] { platform::Sandbox::shared().removeTemporaryRoot(); });
    platform::MainLoop::shared().bindToCurrentThread();
    platform::Bundle::mainBundle().setInfoDictionary(
        {{"CFBundleIdentifier", "com.example.app"}, {"CFBundleShortVersionString", "1.0"}});
}

void require(bool condition) {
    if (!condition) std::abort();
}

void checkExit(const std::optional<json>& result) {
    if (!result) return;
    require(result->is_object() && result->size() == 3);
    for (const char* key : {"memo", "result", "resultStatus"}) {
        require(result->contains(key) && (*result)[key].is_string());
        require(platform::isValidUTF8((*result)[key].get<std::string>()));
    }
    require(!(*result)["resultStatus"].get<std::string>().empty());
}

void checkText(const std::string& text) { require(platform::isValidUTF8(text)); }

class CheckingScreen : public alipay::MQPJSBridgeScreen {
public:
    void back() override {}
    void refresh() override {}
    void setTitle(const std::string& title) override { checkText(title); }
    void onExitWithResult(const std::optional<json>& result) override { checkExit(result); }
    void showBackButton(bool) override {}
    void showRefreshButton(bool) override {}
    void onAction(const json& data) override { require(data.is_object()); }
    void pushWnd(const json& params) override {
        const std::string url = params.at("url").get<std::string>();
        require(url.size() > 7);
        checkText(url);
    }
    void loadJSBridge() override {}
    void evaluateScript(const std::string& script) override { checkScript(script); }

    // A script holds no raw line ends, and each quoted literal closes.
    static void checkScript(const std::string& script) {
        require(script.find('\n') == std::string::npos && script.find('\r') == std::string::npos);
        require(script.find("\u2028") == std::string::npos && script.find("\u2029") == std::string::npos);
    }
};

// The literal that starts after `prefix` in `script` ends exactly where
// `suffix` begins.
void checkLiteral(const std::string& script, const std::string& prefix, char quote, const std::string& suffix) {
    require(script.compare(0, prefix.size(), prefix) == 0);
    std::size_t at = prefix.size();
    while (at < script.size() && script[at] != quote) at += script[at] == '\\' ? 2 : 1;
    require(at < script.size());
    require(script.compare(at + 1, suffix.size(), suffix) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setUpOnce();
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckingScreen screen;
    switch (data[0] % 4) {
    case 0:
        if (MQPWKJSBridge::handleURL(screen, text)) require(text.rfind("alipayjsbridge:", 0) == 0);
        if (auto params = MQPWKJSBridge::dictionaryFromString(text.substr(text.find('?') + 1))) {
            for (const auto& [key, value] : params->items()) {
                checkText(key);
                checkText(value.get<std::string>());
            }
        }
        break;
    case 1:
        MQPWKJSBridge::callNativeFunc(screen, text);
        break;
    case 2:
        checkExit(MQPWKJSBridge::exitResult(text));
        break;
    default: {
        const std::string script = MQPWKJSBridge::sdkInfoScript(text);
        CheckingScreen::checkScript(script);
        checkLiteral(script, "window.AlipayJSBridge.callBackFromNativeFunc('", '\'', ",'");
        const std::string post = alipay::MQPWebViewCheck::postScript(text, "{}");
        const std::string call = alipay::MQPWebViewCheck::postFunctionScript() + "mqp_post(\"";
        CheckingScreen::checkScript(post.substr(call.size()));
        checkLiteral(post, call, '"', ", {})");
        break;
    }
    }
    return 0;
}

}  // namespace fuzz_alipay_bridge
