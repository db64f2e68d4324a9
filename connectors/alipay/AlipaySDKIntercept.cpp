// Web payment interception: a merchant's web view hands the facade every URL
// it is about to load; the vendor's mobile web payment pages among them are
// turned into order strings and paid natively as url-pay transactions.
//
// Only URLs whose host is exactly one of the configured interception hosts
// are read, and every scan of a page's text is linear in its length. Values taken from a page go into a quoted order; a page whose
// used values hold a double quote is not taken over, so a page cannot add
// parameters of its own to the order.
#include <algorithm>
#include <map>
#include <string_view>

#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/BizContext.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

using nlohmann::json;

namespace {
namespace intercept_detail {

using Params = std::map<std::string, std::string>;

constexpr const char* kDirectPayPath = "/home/exterfaceAssign.htm";
constexpr const char* kRestPath = "/service/rest.htm";
constexpr const char* kTradePath = "/w/trade_pay.do";
constexpr const char* kMobilePayPath = "/cashier/mobilepay.htm";
constexpr const char* kBatchPath = "/batch_payment.do";
constexpr const char* kOrderIdMark = "$OrderId$";

void log(const std::string& text) { MQPTrackManager::log(text); }

struct Hosts {
    std::string cashier, wapGateway, trade, productionTrade;
};

Hosts hosts() {
    const auto e = platform::ServiceEndpointSettings::current();
    using platform::asciiLower;
    return {asciiLower(e.webPayCashierHost), asciiLower(e.webPayWapGatewayHost), asciiLower(e.webPayTradeHost),
            asciiLower(e.webPayProductionTradeHost)};
}

// Where the first of `pages` (host + path) stands in `url`: the position
// just after it, or none.
std::optional<std::size_t> afterFirstPage(const std::string& url, std::initializer_list<std::string> pages) {
    for (const auto& page : pages) {
        if (page.empty()) continue;
        auto at = url.find(page);
        if (at != std::string::npos) return at + page.size();
    }
    return std::nullopt;
}

// The text after the page's "?" (the page's position plus one character);
// none when the URL ends before it.
std::optional<std::string> tailAfter(const std::string& url, std::size_t pageEnd) {
    if (url.size() <= pageEnd + 1) return std::nullopt;
    return url.substr(pageEnd + 1);
}

using ordertext::splitAll;

// Parameters of a trade or batch page: joined by a double quote and "&"
// when the page writes them so, else by "&"; one pair of surrounding quotes
// is dropped from each value.
Params readParams(const std::string& tail) {
    auto parts = splitAll(tail, "\"&");
    if (parts.size() < 2) parts = splitAll(tail, "&");
    Params out;
    for (const auto& part : parts) {
        const auto eq = part.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = part.substr(0, eq);
        std::string value = part.substr(eq + 1);
        if (name.empty() || value.empty()) continue;
        if (value.front() == '"') value.erase(0, 1);
        if (!value.empty() && value.back() == '"') value.pop_back();
        out[name] = value;
    }
    return out;
}

std::string firstOf(const Params& params, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto it = params.find(name); it != params.end()) return it->second;
    return std::string();
}

bool has(const Params& params, const char* name) { return params.count(name) != 0; }

bool holdsQuote(std::initializer_list<const std::string*> values) {
    return std::any_of(values.begin(), values.end(),
                       [](const std::string* v) { return v->find('"') != std::string::npos; });
}

platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

// A continuation URL of the page: its own, else the configured one, else
// the default page; the order mark filled when `orderId` is given; a plain
// http address moved to https.
std::string continuationURL(std::string url, const std::optional<std::string>& orderId) {
    if (url.empty()) {
        auto configured = APConfig::shared().valueForKey("tbreturl");
        if (configured && configured->is_string()) url = configured->get<std::string>();
        if (url.empty()) url = platform::ServiceEndpointSettings::current().webPayContinuationPage;
    }
    if (orderId) url = platform::replaceAll(std::move(url), kOrderIdMark, *orderId);
    if (url.rfind("http://", 0) == 0) url = "https://" + url.substr(7);
    return url;
}

std::string tradeForm(const std::string& tradeNo, const std::string& phase, const std::string& appName,
                      const std::string& externToken, const std::string& env) {
    return "trade_no=\"" + tradeNo + "\"&pay_phase_id=\"" + phase +
           "\"&biz_type=\"trade\"&biz_sub_type=\"TRADE\"&app_name=\"" + appName + "\"&extern_token=\"" +
           externToken + "\"&appenv=\"" + env + "\"&pay_channel_id=\"alipay_sdk\"";
}

// The values a trade or batch page pays with.
struct TradeValues {
    std::string phase, appName, externToken, env;
};

TradeValues tradeValues(const Params& p) {
    TradeValues v;
    v.phase = firstOf(p, {"payPhaseId", "pay_phase_id", "out_relation_id"});
    v.appName = firstOf(p, {"app_name"});
    if (v.appName.empty() && has(p, "cid")) v.appName = "ali1688";
    if (v.appName.empty() && (has(p, "sid") || has(p, "s_id"))) v.appName = "tb";
    v.externToken = firstOf(p, {"extern_token", "cid", "sid", "s_id"});
    v.env = firstOf(p, {"appenv"});
    return v;
}

// The bizcontext of a url-pay transaction, whatever type is stored now.
std::string urlPayBizContext() {
    json dict = BizContext::getBizContextDict();
    dict["sc"] = "h5tonative";
    return BizContext::bizContextAppendSHA256(dict.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string embeddedURLForm(const std::string& url) {
    json info{{"url", url}, {"bizcontext", urlPayBizContext()}};
    return "new_external_info==" + info.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> requestToken(const std::string& tail) {
    if (tail.find("request_token") == std::string::npos) return std::nullopt;
    std::optional<std::string> data;
    for (const auto& part : splitAll(tail, "&")) {
        const auto eq = part.find('=');
        if (eq != std::string::npos && part.compare(0, eq, "req_data") == 0) {
            data = part.substr(eq + 1);
            break;
        }
    }
    if (!data) return std::nullopt;
    auto decoded = platform::percentDecodeUTF8(*data);
    if (!decoded) return std::nullopt;
    // The first "<request_token>…</request_token>" within one line (the
    // element's text never spans a line feed), found in one pass.
    static const std::string openTag = "<request_token>", closeTag = "</request_token>";
    std::string_view text = *decoded;
    while (!text.empty()) {
        const auto lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        const auto start = line.find(openTag);
        if (start != std::string_view::npos) {
            const auto end = line.find(closeTag, start + openTag.size());
            if (end != std::string_view::npos) {
                std::string token(line.substr(start + openTag.size(), end - start - openTag.size()));
                if (token.empty()) return std::nullopt;
                return token;
            }
        }
        if (lineEnd == std::string_view::npos) break;
        text.remove_prefix(lineEnd + 1);
    }
    return std::nullopt;
}

}  // namespace intercept_detail
}  // namespace

bool AlipaySDK::isShouldInterceptorDomain(const std::string& url) {
    auto parts = platform::parseURLParts(url);
    if (!parts || parts->host.empty()) return false;
    const auto h = intercept_detail::hosts();
    return parts->host == h.cashier || parts->host == h.wapGateway || parts->host == h.trade ||
           parts->host == h.productionTrade;
}

std::optional<AlipaySDK::H5PayOrder> AlipaySDK::h5PayOrderFromUrl(const std::string& url) {
    using namespace intercept_detail;
    // A URL that is not UTF-8 text cannot be carried as given in an order.
    if (url.empty() || !platform::isValidUTF8(url) || !isShouldInterceptorDomain(url)) return std::nullopt;
    const Hosts h = hosts();

    // Direct pay page.
    if (afterFirstPage(url, {h.cashier + kDirectPayPath}) &&
        (url.find("service=alipay.wap.create.direct.pay.by.user") != std::string::npos ||
         url.find("service=create_forex_trade_wap") != std::string::npos)) {
        return H5PayOrder{embeddedURLForm(url), "", ""};
    }

    // Request-token page.
    if (auto end = afterFirstPage(url, {h.wapGateway + kRestPath, h.cashier + kRestPath})) {
        if (auto tail = tailAfter(url, *end)) {
            auto token = requestToken(*tail);
            if (token && token->find('"') == std::string::npos) {
                return H5PayOrder{"_input_charset=\"utf-8\"&ordertoken=\"" + *token + "\"&pay_channel_id=\"alipay_sdk\"",
                                  "", ""};
            }
        }
    }

    // Trade page.
    if (auto end = afterFirstPage(url, {h.cashier + kTradePath, h.trade + kTradePath, h.productionTrade + kTradePath})) {
        if (auto tail = tailAfter(url, *end)) {
            const Params p = readParams(*tail);
            const std::string tradeNo = firstOf(p, {"trade_no", "alipay_trade_no"});
            const TradeValues v = tradeValues(p);
            if (!tradeNo.empty() && !v.appName.empty() && !v.externToken.empty() &&
                !holdsQuote({&tradeNo, &v.phase, &v.appName, &v.externToken, &v.env})) {
                const std::string orderId = has(p, "pay_order_id") ? p.at("pay_order_id") : tradeNo;
                return H5PayOrder{tradeForm(tradeNo, v.phase, v.appName, v.externToken, v.env),
                                  continuationURL(firstOf(p, {"show_url"}), orderId),
                                  continuationURL(firstOf(p, {"return_url"}), orderId)};
            }
        }
    }

    // Mobile pay page.
    if (afterFirstPage(url, {h.cashier + kMobilePayPath})) {
        return H5PayOrder{embeddedURLForm(url), "", ""};
    }

    const auto skipBatch = APConfig::shared().valueForKey("intercept_batch");
    if (MQPWKJSBridge::boolValue(skipBatch ? &*skipBatch : nullptr)) return std::nullopt;

    // Batch page.
    auto end = afterFirstPage(url, {h.productionTrade + kBatchPath, h.trade + kBatchPath});
    if (!end) return std::nullopt;
    auto tail = tailAfter(url, *end);
    if (!tail) return std::nullopt;
    const Params p = readParams(*tail);
    std::string tradeNos = firstOf(p, {"trade_nos"});
    if (tradeNos.find('%') != std::string::npos) tradeNos = platform::percentDecode(tradeNos).value_or(tradeNos);
    const TradeValues v = tradeValues(p);
    if (tradeNos.empty() || v.appName.empty() || v.externToken.empty()) return std::nullopt;
    if (holdsQuote({&tradeNos, &v.phase, &v.appName, &v.externToken, &v.env})) return std::nullopt;
    const std::string orderId = has(p, "pay_order_id") ? p.at("pay_order_id") : tradeNos;
    return H5PayOrder{tradeForm(tradeNos, v.phase, v.appName, v.externToken, v.env),
                      continuationURL(firstOf(p, {"show_url"}), std::nullopt),
                      continuationURL(firstOf(p, {"return_url"}), orderId)};
}

std::optional<std::string> AlipaySDK::fetchOrderInfoFromH5PayUrl(const std::string& url) {
    auto found = h5PayOrderFromUrl(url);
    if (!found || found->order.empty()) return std::nullopt;
    // Kept for a url-pay of this order: its continuation URLs are stored
    // once that payment passes its checks.
    lastH5PayOrder_ = *found;
    return found->order;
}

void AlipaySDK::payUrlOrder(const std::optional<std::string>& order, const std::string& scheme,
                            ResultCallback callback) {
    std::optional<H5PayOrder> page;
    if (order && lastH5PayOrder_ && lastH5PayOrder_->order == *order) page = lastH5PayOrder_;
    payUrlOrder(order, scheme, std::move(callback), page);
}

void AlipaySDK::payUrlOrder(const std::optional<std::string>& order, const std::string& scheme,
                            ResultCallback callback, const std::optional<H5PayOrder>& page) {
    if (!checkValidityWithOrderStr(order, callback, "urlpay")) return;
    intercept_detail::log("[PROGRESS]:订单检查:有效性检查通过");
    payWithType("urlpay", *order, scheme, "", false, std::move(callback));
    // Only a url-pay that started speaks for the next page, and only once
    // the payment it replaced has had its answer: a refused one leaves what
    // a pending payment will answer with as it is. Its own answer comes
    // later, through the main queue.
    if (page) {
        intercept_detail::defaults().setObject(page->showURL, kReturnURLKey);
        intercept_detail::defaults().setObject(page->returnURL, kSuccessReturnURLKey);
    }
}

bool AlipaySDK::payInterceptorWithUrl(const std::string& url, const std::string& scheme, ResultCallback callback) {
    intercept_detail::log("[PROGRESS]:接口调用:payInterceptorWithUrl");
    auto page = h5PayOrderFromUrl(url);
    if (!page || page->order.empty()) {
        intercept_detail::log("[PROGRESS]:H5支付拦截未命中");
        return false;
    }
    // Nothing is stored here: the type and the page's continuation URLs are
    // stored when the url-pay passes its checks, so a refused page leaves a
    // pending payment's answer as it is (the refusal has the url-pay shape
    // whatever type is stored).
    MQPTrackManager::shared().transactionWillStart(url, "payInterceptorWithUrl", true);
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    platform::postToMain([weak, page = *page, scheme, callback = std::move(callback)]() mutable {
        if (auto self = weak.lock()) self->payUrlOrder(page.order, scheme, std::move(callback), page);
    });
    intercept_detail::log("[PROGRESS]:H5支付拦截命中");
    return true;
}

}  // namespace alipay
