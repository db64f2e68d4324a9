/*
 * Carries out the commands a web page sends to its native screen, and answers the page by
 * evaluating script in it. A posted message goes to the delegate as URL text; handleURL splits
 * such a text and runs the command named by its host, and the host "callNativeFunc" leads on to a
 * second command set read from the raw query. Both sets act through MQPJSBridgeScreen, which
 * WebVCScreen maps onto MQPWebVC. The script that gives the page its side of the bridge is read
 * from a bundle once and then kept for the whole process. Commands and script loading must run on
 * the main thread, which also guards that unlocked cache.
 */
#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

namespace {

// The scheme, host and query of a URL text, as they stand; nullopt when the
// text is not a URL (not UTF-8, no scheme, or blanks and control characters
// in it).
std::optional<platform::URLParts> parseBridgeURL(const std::string& text) {
    if (!platform::isValidUTF8(text)) return std::nullopt;
    return MMPTools::webURLParts(text);
}

// Lets callers pass a missing dictionary straight through, so no parameters and a missing key both
// give nullopt.
std::optional<std::string> bridgeTextEntry(const std::optional<nlohmann::json>& dict, const char* key) {
    return dict ? ordertext::textMember(*dict, key) : std::nullopt;
}

// "bshow" takes precedence whenever it is present, even as false or null:
// {"bshow":false,"show":true} hides the button. The pointer refers into the dictionary and is
// valid only as long as that lives.
const nlohmann::json* showEntry(const std::optional<nlohmann::json>& dict) {
    if (!dict || !dict->is_object()) return nullptr;
    if (auto it = dict->find("bshow"); it != dict->end()) return &*it;
    if (auto it = dict->find("show"); it != dict->end()) return &*it;
    return nullptr;
}

// The screen is told to exit in every case; a result that is missing, empty or unreadable only
// means that it gets nullopt.
void exitWith(MQPJSBridgeScreen& screen, const std::optional<std::string>& result) {
    if (!result || result->empty()) {
        screen.onExitWithResult(std::nullopt);
        return;
    }
    screen.onExitWithResult(MQPWKJSBridge::exitResult(result));
}

// A further screen opens only for a web page.
void pushWindow(MQPJSBridgeScreen& screen, const std::optional<nlohmann::json>& data) {
    const auto url = bridgeTextEntry(data, "url");
    if (!url || url->empty()) return;
    const std::string lower = platform::asciiLower(*url);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return;
    nlohmann::json params = {{"url", *url}};
    if (auto method = bridgeTextEntry(data, "method")) params["method"] = *method;
    if (auto title = bridgeTextEntry(data, "title")) params["title"] = *title;
    screen.pushWnd(params);
}

// The application texts of the "sdkInfo" answer, without apostrophes.
std::string infoText(const nlohmann::json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return {};
    std::string text = it->get<std::string>();
    std::erase(text, '\'');
    return text;
}

// The cached bridge script; empty until the file could be read.
std::optional<std::string>& scriptCache() {
    static std::optional<std::string> cache;
    return cache;
}

// MQPWebVC as the bridge drives it.
class WebVCScreen : public MQPJSBridgeScreen {
public:
    // Holds a plain reference, so an instance must not outlive the controller; the callers create
    // it on the stack for one command.
    explicit WebVCScreen(MQPWebVC& vc) : vc_(vc) {}
    void back() override { vc_.back(); }
    void refresh() override { vc_.refresh(); }
    void setTitle(const std::string& title) override { vc_.setTitle(title); }
    void onExitWithResult(const std::optional<nlohmann::json>& result) override { vc_.onExitWithResult(result); }
    void showBackButton(bool show) override { vc_.showBackButton(show); }
    void showRefreshButton(bool show) override { vc_.showRefreshButton(show); }
    void onAction(const nlohmann::json& data) override { vc_.onAction(data); }
    void pushWnd(const nlohmann::json& params) override { vc_.pushWnd(params); }
    void loadJSBridge() override { vc_.loadJSBridge(nullptr); }
    void evaluateScript(const std::string& script) override {
        // An answer is dropped when the controller has no web view.
        if (vc_.webView) vc_.webView->evaluateJavaScript(script, nullptr);
    }

private:
    MQPWebVC& vc_;
};

}  // namespace

std::shared_ptr<MQPWKJSBridge> MQPWKJSBridge::initWithDelegate(std::weak_ptr<MQPJSBridgeURLHandler> delegate) {
    auto bridge = std::make_shared<MQPWKJSBridge>();
    // The bridge holds its handler weakly, so it doesn't keep the handler alive.
    bridge->delegate = std::move(delegate);
    return bridge;
}

void MQPWKJSBridge::didReceiveScriptMessage(platform::WKUserContentController&,
                                            const platform::WKScriptMessage& message) {
    QV_ASSERT_MAIN_THREAD();
    // Messages under another handler name, or with a body that isn't a string, are ignored without
    // an answer.
    if (message.name != kMessageHandlerName || !message.body.is_string()) return;
    // Locking keeps the handler alive for the length of the call; once it is gone, messages are
    // dropped.
    if (auto handler = delegate.lock()) handler->onJSBridgeURLHandler(message.body.get<std::string>());
}

bool MQPWKJSBridge::handleURL(MQPWebVC& vc, const std::string& url) {
    WebVCScreen screen(vc);
    return handleURL(screen, url);
}

void MQPWKJSBridge::loadJSBridge(MQPWebVC& vc, std::function<void(bool)> completion) {
    if (!vc.webView) {
        if (completion) completion(false);
        return;
    }
    // Without a service the bundle name is empty. Injection then works only if the script was
    // cached earlier, and otherwise completes with false.
    const auto service = vc.service.lock();
    injectBridgeScript(*vc.webView, service ? service->bundleName : std::string(), std::move(completion));
}

void MQPWKJSBridge::callNativeFunc(MQPWebVC& vc, const std::string& query) {
    WebVCScreen screen(vc);
    callNativeFunc(screen, query);
}

bool MQPWKJSBridge::handleURL(MQPJSBridgeScreen& screen, const std::string& text) {
    QV_ASSERT_MAIN_THREAD();
    const auto url = parseBridgeURL(text);
    // False tells the caller that this is not a bridge URL. The scheme is compared as written, so
    // its case matters.
    if (!url || url->scheme != kScheme) return false;
    const std::string& command = url->host;
    // A query too short to hold a field gives nullopt, which the entry helpers below accept.
    const auto params = dictionaryFromString(url->query);
    if (command == "onBack") {
        screen.back();
    } else if (command == "onRefresh") {
        screen.refresh();
    } else if (command == "setTitle") {
        if (auto title = bridgeTextEntry(params, "title")) screen.setTitle(*title);
    } else if (command == "onExit") {
        exitWith(screen, bridgeTextEntry(params, "result"));
    } else if (command == "showBackButton") {
        // With neither entry present showEntry gives nullptr, which boolValue reads as false, so
        // the button is hidden.
        screen.showBackButton(boolValue(showEntry(params)));
    } else if (command == "onLoadJs") {
        screen.loadJSBridge();
    } else if (command == "callNativeFunc") {
        // The query is handed on undecoded, because callNativeFunc has to find its markers before
        // any escapes are resolved.
        callNativeFunc(screen, url->query);
    }
    // An unknown command, or one lacking its parameter, still counts as handled, because the
    // scheme belongs to the bridge.
    return true;
}

void MQPWKJSBridge::callNativeFunc(MQPJSBridgeScreen& screen, const std::string& query) {
    QV_ASSERT_MAIN_THREAD();
    if (query.empty()) return;
    // The markers are expected in the order func, cbId, data: "func=title&cbId=7&data=%7B%7D"
    // gives "title", "7" and "%7B%7D". The data part has no end marker and runs to the end of the
    // query, so a raw "&" inside it is kept.
    const auto name = subStrInStr(query, "func=", "&cbId=");
    const auto callbackId = subStrInStr(query, "&cbId=", "&data=");
    const auto dataText = subStrInStr(query, "&data=", "");
    std::optional<nlohmann::json> data;
    if (dataText) {
        if (auto decoded = platform::percentDecodeUTF8(*dataText)) {
            // Parsing with exceptions switched off yields a discarded value for bad JSON. That
            // fails the object test, and data stays empty just as it does for an array or a plain
            // number.
            auto parsed = nlohmann::json::parse(*decoded, nullptr, false);
            if (parsed.is_object()) data = std::move(parsed);
        }
    }
    if (!name) return;
    if (*name == "back") {
        screen.back();
    } else if (*name == "refresh") {
        screen.refresh();
    } else if (*name == "title") {
        if (auto title = bridgeTextEntry(data, "title")) screen.setTitle(*title);
    } else if (*name == "exit") {
        exitWith(screen, bridgeTextEntry(data, "result"));
    } else if (*name == "backButton") {
        screen.showBackButton(boolValue(showEntry(data)));
    } else if (*name == "refreshButton") {
        screen.showRefreshButton(boolValue(showEntry(data)));
    } else if (*name == "action") {
        // Unlike the button commands, an action is skipped entirely when it has no data object.
        if (data) screen.onAction(*data);
    } else if (*name == "pushWindow") {
        pushWindow(screen, data);
    } else if (*name == "sdkInfo") {
        // This is the one command here that answers through the callback id; a missing id is sent
        // as an empty text.
        screen.evaluateScript(sdkInfoScript(callbackId.value_or("")));
    }
}

// Collects the query's fields as text values: "title=A%20B" gives {"title":"A B"}. A field with a
// missing, empty or undecodable value is left out and the others are kept, so the result can be an
// empty object.
std::optional<nlohmann::json> MQPWKJSBridge::dictionaryFromString(const std::string& query) {
    if (query.size() < 2) return std::nullopt;
    nlohmann::json dict = nlohmann::json::object();
    for (const auto& field : platform::queryFields(query)) {
        if (!field.value) continue;
        const std::string& key = field.name;
        const std::string& raw = *field.value;
        // The key is checked because it goes into the JSON object as it stands, and the JSON
        // library throws when it has to write out text that isn't UTF-8.
        if (key.empty() || raw.empty() || !platform::isValidUTF8(key)) continue;
        auto value = platform::percentDecodeUTF8(raw);
        if (!value) continue;
        // Assignment overwrites, so the last readable value of a repeated key wins.
        dict[key] = std::move(*value);
    }
    return dict;
}

// Cuts out what lies between the first start marker and the first end marker after it. A marker
// that is empty or not found cuts nothing on its side, so with neither found the whole text comes
// back; only an empty remainder gives nullopt.
std::optional<std::string> MQPWKJSBridge::subStrInStr(const std::string& text, const std::string& start,
                                                      const std::string& end) {
    std::string cut = text;
    if (!start.empty()) {
        if (const auto at = text.find(start); at != std::string::npos) cut = text.substr(at + start.size());
    }
    if (!end.empty()) {
        if (const auto at = cut.find(end); at != std::string::npos) cut.resize(at);
    }
    if (cut.empty()) return std::nullopt;
    return cut;
}

// Unpacks in three layers: Base64 to JSON, its "name" entry to statements divided by ";", and a
// "loc:setResult" statement to its quoted arguments. Any layer that can't be read gives nullopt.
std::optional<nlohmann::json> MQPWKJSBridge::exitResult(const std::optional<std::string>& base64) {
    if (!base64 || base64->empty()) return std::nullopt;
    const auto bytes = platform::crypto::base64Decode(*base64);
    if (!bytes) return std::nullopt;
    const auto object = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    const auto name = bridgeTextEntry(object.is_object() ? std::optional<nlohmann::json>(object) : std::nullopt, "name");
    if (!name) return std::nullopt;
    std::optional<nlohmann::json> result;
    for (const auto& statement : ordertext::splitAll(*name, ";")) {
        if (statement.rfind("loc:setResult", 0) != 0) continue;
        // Splitting at apostrophes puts the arguments at the odd places:
        // loc:setResult('ok','7','x') gives "loc:setResult(", "ok", ",", "7", ",", "x" and ")".
        // Two arguments make 5 parts and three make 7.
        const auto parts = ordertext::splitAll(statement, "'");
        if (parts.size() < 5) continue;
        const std::string& memo = parts[1];
        const std::string& status = parts[3];
        // The third argument is optional; with 5 or 6 parts the result text is empty.
        const std::string value = parts.size() >= 7 ? parts[5] : std::string();
        if (status.empty()) continue;
        // The loop doesn't stop at a match, so the last complete statement decides.
        result = nlohmann::json{{"memo", memo}, {"result", value}, {"resultStatus", status}};
    }
    return result;
}

// Reads a page's flag whatever its JSON type. Null, arrays and objects count as false, and so does
// a missing value.
bool MQPWKJSBridge::boolValue(const nlohmann::json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_float()) return value->get<double>() != 0.0;
    // The library also reports unsigned values as integers, so they are tested first and read in
    // their own type.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (!value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    // Text is judged by the first character after blanks, one sign and leading zeros: "-007" and
    // "yes" are true, "000" and "no" are false. Nothing behind that character is looked at, so
    // "1x" is true as well.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Escapes text so that it can stand between either kind of quotes in script source. Other bytes
// are copied unchanged, so UTF-8 sequences stay whole.
std::string MQPWKJSBridge::scriptStringLiteralBody(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\'': out += "\\'"; continue;
        case '"': out += "\\\""; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        // Without a plain "<" the output can't contain a closing script tag, which would end an
        // enclosing script block in HTML.
        case '<': out += "\\u003C"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
            continue;
        }
        // U+2028 and U+2029 end a line inside script source.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Together with the loop's own step this passes all three bytes of the separator.
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Builds the call that delivers the answer to the page. The JSON is escaped once more, so the
// page's function receives it as a string and not as an object: {"a":1} is written as {\"a\":1}.
std::string MQPWKJSBridge::sdkInfoScript(const std::string& callbackId) {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    std::string appName, appVersion;
    if (info.is_object()) {
        appName = infoText(info, "CFBundleIdentifier");
        appVersion = infoText(info, "CFBundleShortVersionString");
        // The build version stands in when the short version is missing, is no string or is empty.
        if (appVersion.empty()) appVersion = infoText(info, "CFBundleVersion");
    }
    const nlohmann::json dict = {{"sdk_version", kSDKInfoVersion}, {"app_name", appName}, {"app_version", appVersion}};
    const std::string json = MMPTools::strFromDict(dict).value_or("{}");
    return "window.AlipayJSBridge.callBackFromNativeFunc('" + scriptStringLiteralBody(callbackId) + "','" +
           scriptStringLiteralBody(json) + "');";
}

std::optional<std::string> MQPWKJSBridge::bridgeScript(const std::string& bundleName) {
    QV_ASSERT_MAIN_THREAD();
    auto& cache = scriptCache();
    // Once a script is cached the bundle name no longer matters: a later call with another name,
    // even an empty one, gets the same script.
    if (cache) return cache;
    // The name must stay inside the application's resources, so absolute paths and any ".." are
    // refused.
    if (bundleName.empty() || bundleName.front() == '/' || bundleName.find("..") != std::string::npos)
        return std::nullopt;
    std::ifstream in(platform::Bundle::mainBundle().resourcePath(bundleName) / kBridgeScriptName, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    std::string script = text.str();
    if (!platform::isValidUTF8(script)) return std::nullopt;
    // Only a script that was read and is valid UTF-8 reaches the cache. Failures aren't
    // remembered, so the next call tries the file again.
    cache = std::move(script);
    return cache;
}

// Completion gets false at once, before this returns, when there is no script; otherwise it
// reports from the evaluation callback whether the script ran without failure.
void MQPWKJSBridge::injectBridgeScript(platform::WebEngine& webView, const std::string& bundleName,
                                       std::function<void(bool)> completion) {
    const auto script = bridgeScript(bundleName);
    if (!script) {
        if (completion) completion(false);
        return;
    }
    // An empty completion is kept out of the callback below, because calling an empty
    // std::function throws.
    if (!completion) {
        webView.evaluateJavaScript(*script, nullptr);
        return;
    }
    webView.evaluateJavaScript(*script, [completion = std::move(completion)](const nlohmann::json&, bool failed) {
        completion(!failed);
    });
}

// Makes the next load read the file again, under the bundle name given then. Pages that already
// received the script keep it.
void MQPWKJSBridge::resetBridgeScriptCache() { scriptCache().reset(); }

}  // namespace alipay
