#include "platform/SimulatedWeChat.hpp"

#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Utf8.hpp"

namespace platform {

namespace {

using json = nlohmann::json;

// Raw (still escaped) query pairs of a URL text.
std::map<std::string, std::string> queryPairs(const std::string& url) {
    std::map<std::string, std::string> out;
    for (auto& field : queryFields(rawQueryOf(url)))
        if (field.value) out[field.name] = std::move(*field.value);
    return out;
}

// A query value: everything but letters, digits and "-_.~" escaped.
std::string escapeArgument(const std::string& text) { return percentEscape(text, "-_.~"); }

std::optional<std::string> decoded(const std::map<std::string, std::string>& q, const std::string& key) {
    auto it = q.find(key);
    if (it == q.end()) return std::nullopt;
    return percentDecodeUTF8(it->second);
}

// Our entry on the pasteboard, if any.
std::optional<json> pasteboardMessage(const std::string& appID) {
    auto bytes = Pasteboard::generalPasteboard()->dataForType("content");
    if (!bytes || bytes->empty()) return std::nullopt;
    auto record = parsePropertyList(*bytes);
    if (!record || !record->is_object()) return std::nullopt;
    auto it = record->find(appID);
    if (it == record->end() || !it->is_object()) return std::nullopt;
    return *it;
}

// The request's message: from the URL's data, else our entry on the
// pasteboard. URL data with its large fields left out (marked erased) comes
// whole on the pasteboard.
json messageOf(const std::map<std::string, std::string>& q, const std::string& appID) {
    const bool erased = decoded(q, "_wechat_sdk_erased_some_params") == std::optional<std::string>("1");
    if (erased) {
        if (auto whole = pasteboardMessage(appID)) return *whole;
    }
    if (auto data = decoded(q, "_wechat_sdk_biz_data")) {
        if (auto bytes = crypto::base64Decode(*data)) {
            if (auto v = parsePropertyList(*bytes); v && v->is_object()) return *v;
        }
    }
    return pasteboardMessage(appID).value_or(json::object());
}

// A request WeChat was opened with: "weixin://app/<app id>/<api>/…" or
// "https://<host>/app/<app id>/<api>/…", its raw query pairs and its message.
struct WeChatRequest {
    bool byUniversalLink = false;
    std::string appID, api;
    std::map<std::string, std::string> query;
    json message;
};

std::optional<WeChatRequest> weChatRequestOf(const std::string& url) {
    auto parts = parseURLParts(url);
    if (!parts) return std::nullopt;
    std::string path = parts->scheme == "weixin" ? "/" + parts->host + parts->path : parts->path;
    if (path.rfind("/app/", 0) != 0) return std::nullopt;
    auto slash = path.find('/', 5);
    WeChatRequest r;
    r.appID = path.substr(5, slash == std::string::npos ? std::string::npos : slash - 5);
    if (r.appID.empty()) return std::nullopt;
    r.api = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (auto s = r.api.find('/'); s != std::string::npos) r.api.resize(s);
    r.byUniversalLink = parts->scheme == "https";
    r.query = queryPairs(url);
    r.message = messageOf(r.query, r.appID);
    return r;
}

// The connector's self-check: a request carrying its fixed context id, which
// waits for the token only.
bool isSelfCheck(const std::string& url) {
    const auto cid = decoded(queryPairs(url), "wechat_auth_context_id");
    return cid && cid->rfind("TestAutoCheckContextId_", 0) == 0;
}

}  // namespace

SimulatedWeChat& SimulatedWeChat::shared() {
    static auto* instance = new SimulatedWeChat();  // lives as long as the process
    return *instance;
}

void SimulatedWeChat::reset() {
    Applications::shared().uninstall(kBundleIdentifier);
    settings_ = {};
    received_.clear();
    answered_.clear();
    requests_.clear();
    readOnOpening_.clear();
    unanswered_.clear();
    superseded_.clear();
    awaitingResend_.reset();
    issuedToken_.clear();
    serial_ = 0;
}

void SimulatedWeChat::apply(const SimulatedWeChatSettings& settings) {
    settings_ = settings;
    auto& apps = Applications::shared();
    apps.uninstall(kBundleIdentifier);
    if (!settings.installed) return;
    SimulatedApp app;
    app.bundleIdentifier = kBundleIdentifier;
    app.urlSchemes = {"weixin"};
    if (settings.universalLinks) {
        app.urlSchemes.push_back("weixinULAPI");
        app.universalLinks = {kUniversalLinkHost};
    }
    if (settings.urlParams) app.urlSchemes.push_back("weixinURLParamsAPI");
    app.refusesOpening = settings.refuse;
    app.handler = [this](const std::string& url, const json&) { opened(url); };
    apps.install(std::move(app));
}

void SimulatedWeChat::opened(const std::string& url) {
    received_.push_back(url);
    const auto request = weChatRequestOf(url);
    if (request) readOnOpening_[url] = {{"api", request->api}, {"message", request->message}};
    // A request that got a token in place of an answer waits for the
    // application to send it again; any other request takes its place, and
    // the user never sees it.
    if (awaitingResend_) {
        const bool resent = request && request->message.value("isAutoResend", json()) == json(true);
        if (!resent && !isSelfCheck(*awaitingResend_)) superseded_.push_back(*awaitingResend_);
        awaitingResend_.reset();
    }
    if (!settings_.answers) {
        unanswered_.push_back(url);
        return;
    }
    respond(url, settings_.errCode, true);
}

nlohmann::json SimulatedWeChat::requestOf(const std::string& url) const {
    const auto it = readOnOpening_.find(url);
    return it == readOnOpening_.end() ? json() : it->second;
}

void SimulatedWeChat::cancelUnanswered() {
    if (awaitingResend_ && !isSelfCheck(*awaitingResend_)) unanswered_.push_back(*awaitingResend_);
    awaitingResend_.reset();
    std::vector<std::string> waiting;
    waiting.swap(unanswered_);
    // The user never saw a superseded request: there is nothing to give up on.
    superseded_.clear();
    for (const auto& url : waiting) respond(url, kCancelCode, false);
}

void SimulatedWeChat::respond(const std::string& url, std::int64_t errCode, bool handshake) {
    auto request = weChatRequestOf(url);
    if (!request) return;
    const std::string& appID = request->appID;
    const std::string& api = request->api;
    auto& q = request->query;
    const json& message = request->message;
    requests_.push_back({{"api", api}, {"message", message}});
    std::string ourLink;
    if (auto it = message.find("universalLink"); it != message.end() && it->is_string()) ourLink = *it;
    if (!settings_.universalLinks) ourLink.clear();

    // A universal-link launch with a context id but without our token: hand
    // over a new token first; the application sends the request again.
    auto cid = decoded(q, "wechat_auth_context_id");
    auto token = decoded(q, "wechat_auth_token");
    if (handshake && request->byUniversalLink && cid && !cid->empty() && (issuedToken_.empty() || token != issuedToken_)) {
        issuedToken_ = "simulated-token-" + std::to_string(++serial_);
        awaitingResend_ = url;
        answer(ourLink, appID,
               "refreshToken?wechat_auth_token=" + escapeArgument(issuedToken_) +
                   "&wechat_auth_context_id=" + escapeArgument(*cid));
        return;
    }

    const std::string code = std::to_string(errCode);
    if (api == "auth") {
        std::string state = q.count("state") ? q["state"] : "";
        std::string rest = "oauth?";
        if (errCode == 0) rest += "code=simulated-code-" + std::to_string(++serial_) + "&";
        else if (errCode == -4) rest += "code=authdeny&";
        answer(ourLink, appID, rest + "state=" + state);
    } else if (api == "pay") {
        // The answer echoes the payment's prepayid as its return key.
        const std::string prepayId = decoded(q, "prepayId").value_or("");
        answer(ourLink, appID, "pay/?returnKey=" + escapeArgument(prepayId) + "&ret=" + code);
    } else if (api == "sendreq" || api == "jumpWxa" || api == "customerService") {
        // A share answers 2020, a mini-program launch 2070 with the mini
        // program's message, a customer-service chat 2130.
        json response = {{"command", "2020"}, {"result", code}, {"returnFromApp", "1"}, {"sdkver", "2.0.5"}};
        if (api == "jumpWxa") {
            response["command"] = "2070";
            if (errCode == 0) response["messageExt"] = settings_.extMsg;
        } else if (api == "customerService") {
            response["command"] = "2130";
        }
        auto bytes = writeBinaryPropertyList(response);
        if (!bytes) return;
        std::string rest = "platformId=wechat";
        if (settings_.urlParams) {
            std::string data = crypto::base64Encode(*bytes);
            rest += "?_wechat_sdk_biz_data_len=" + std::to_string(data.size()) +
                    "&_wechat_sdk_biz_data=" + escapeArgument(data);
        } else {
            auto record = writeBinaryPropertyList(json{{appID, response}});
            if (record) Pasteboard::generalPasteboard()->setData(*record, "content");
        }
        answer(ourLink, appID, rest);
    }
}

void SimulatedWeChat::answer(const std::string& universalLink, const std::string& appID, const std::string& rest) {
    std::string schemeURL = appID + "://" + rest;
    auto& apps = Applications::shared();
    if (universalLink.empty()) {
        answered_.push_back(schemeURL);
        apps.openURLFromApp(kBundleIdentifier, schemeURL);
        return;
    }
    // "<our link><app id>/<api>…" when our application claims it, else the scheme.
    std::string link = universalLink + appID + "/" + rest;
    apps.openURLFromApp(kBundleIdentifier, link, {{UIApplicationOpenURLOptionUniversalLinksOnly, true}},
                        [this, link, schemeURL](bool opened) {
                            answered_.push_back(opened ? link : schemeURL);
                            if (!opened) Applications::shared().openURLFromApp(kBundleIdentifier, schemeURL);
                        });
}

}  // namespace platform
