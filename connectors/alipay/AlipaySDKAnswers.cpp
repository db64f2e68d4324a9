// The facade's answers: the wallet's return URL and universal link read
// into a result, and that result delivered to the transaction waiting for it.
#include "connectors/alipay/AlipaySDK.hpp"

#include <cmath>
#include <utility>

#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

using nlohmann::json;

namespace {
namespace answers_detail {

platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

void log(const std::string& text) { MQPTrackManager::log(text); }

using ordertext::textMember;

// A value of the wallet's answer as text: strings as they are, numbers as
// their decimal text; anything else counts as absent.
std::optional<std::string> statusText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
        return value.dump();
    }
    return std::nullopt;
}

// Undoes percent-encoding of a stored return URL that is itself encoded
// ("http%3A%2F%2F…"), at most twice.
std::string decodedReturnURL(std::string url) {
    for (int i = 0; i < 2; ++i) {
        if (!url.starts_with("http") || url.starts_with("http://") || url.starts_with("https://")) break;
        auto decoded = platform::percentDecode(url);
        if (!decoded) break;
        url = *decoded;
    }
    return url;
}

}  // namespace answers_detail
}  // namespace

// --- Answers and delivery --------------------------------------------------------

void AlipaySDK::processOrderWithPaymentResult(const std::string& url, ResultCallback standbyCallback) {
    track("action", "PgApiInvoke", "processOrderWithPaymentResult");
    // The answer of a payment that an authorisation replaced (answered then)
    // must not take the authorisation's place.
    if (authorisationPending()) return;
    const std::string type = answerType();
    if (type == "pay" || type == "urlpay") takeWalletAnswer(url, std::move(standbyCallback));
}

void AlipaySDK::handleOpenUniversalLink(const json& activity, ResultCallback standbyCallback) {
    track("action", "PgApiInvoke", "handleOpenUniversalLink");
    if (authorisationPending()) return;
    if (answers_detail::textMember(activity, "activityType") != std::string(platform::NSUserActivityTypeBrowsingWeb)) return;
    auto page = answers_detail::textMember(activity, "webpageURL");
    if (!page) return;
    auto parts = platform::parseURLParts(*page);
    if (!parts || !parts->query.starts_with("scheme=")) return;
    std::string rest = parts->query.substr(7);
    std::replace(rest.begin(), rest.end(), '+', ' ');
    auto url = platform::percentDecode(rest);
    if (!url) return;
    const std::string type = answerType();
    if (type == "pay" || type == "urlpay") takeWalletAnswer(*url, std::move(standbyCallback));
}

std::string AlipaySDK::answerType() const {
    if (transaction_ && transaction_->pending()) return transaction_->type;
    return storedText(kTypeKey);
}

void AlipaySDK::takeWalletAnswer(const std::string& url, ResultCallback standbyCallback) {
    // A payment still waiting for the gateway, or only in the in-app
    // cashier, has sent nothing the wallet could answer (no open it made has
    // succeeded): the answer is a replaced payment's (answered when it was
    // replaced), not this one's.
    if (hasCompletionBlock() && !transaction_->leftApplication) {
        answers_detail::log("[WARNING]:a wallet answer while the payment has not left the application: dropped");
        return;
    }
    // An answer naming another order is that order's, late: the payment
    // waiting keeps waiting for its own.
    if (hasCompletionBlock() && transaction_->tradeNumber) {
        const auto answered = tradeNumberAnswered(url);
        if (answered && *answered != *transaction_->tradeNumber) {
            answers_detail::log("[WARNING]:a wallet answer naming another order: dropped");
            return;
        }
    }
    processResultUrl(url, std::move(standbyCallback));
}

std::optional<std::string> AlipaySDK::tradeNumberAnswered(const std::string& url) {
    const auto parts = platform::parseURLParts(url);
    const auto decoded = parts ? platform::percentDecode(parts->query) : std::nullopt;
    if (!decoded) return std::nullopt;
    // The answer's "result": in its memo, or in the regular form.
    const auto parsed = WXApiNSStringURLArgumentsAdditions::objectWithString(*decoded);
    const json result = parsed ? (parsed->is_object() ? parsed->value("memo", json::object()) : json::object())
                               : dictionaryFromRegular(*decoded);
    const auto text = answers_detail::textMember(result, "result");
    return text ? ordertext::tradeNumber(*text) : std::nullopt;
}

json AlipaySDK::dictionaryFromRegular(const std::string& text) {
    // One pass over the text, however long: a key is the run of letters,
    // digits and "_" directly before "={"; its value runs to the first "}"
    // followed by ";" or the end of the text (it may be empty); a later key
    // replaces an earlier one, and the scan goes on after that "}". A text
    // that is not UTF-8 holds no answer.
    json out = json::object();
    if (!platform::isValidUTF8(text)) return out;
    const auto isKeyChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    std::size_t from = 0;
    while (true) {
        const std::size_t open = text.find("={", from);
        if (open == std::string::npos) break;
        std::size_t keyStart = open;
        while (keyStart > from && isKeyChar(text[keyStart - 1])) --keyStart;
        if (keyStart == open) {
            from = open + 1;
            continue;
        }
        const std::size_t valueStart = open + 2;
        std::size_t close = text.find('}', valueStart);
        while (close != std::string::npos && close + 1 < text.size() && text[close + 1] != ';')
            close = text.find('}', close + 1);
        // No "}" closes this value, nor any later one.
        if (close == std::string::npos) break;
        out[text.substr(keyStart, open - keyStart)] = text.substr(valueStart, close - valueStart);
        from = close + 1;
    }
    return out;
}

void AlipaySDK::processResultUrl(const std::string& url, ResultCallback callback) {
    answers_detail::log("[PROGRESS]:回调Url处理中");
    auto parts = platform::parseURLParts(url);
    if (!parts || parts->host != "safepay") return;
    const std::string type = answerType();
    const auto transaction = transaction_;
    // Whether the transaction was waiting for this answer.
    const bool hadCallback = hasCompletionBlock();
    // With no transaction pending, the given callback hears the answer.
    ResultCallback withoutTransaction;
    if (!transaction) withoutTransaction = std::move(callback);
    else if (!(transaction->callback && type == "urlpay") && callback) transaction->callback = std::move(callback);

    auto decoded = platform::percentDecode(parts->query);
    json result = json::object();
    std::optional<json> parsed;
    if (decoded) parsed = WXApiNSStringURLArgumentsAdditions::objectWithString(*decoded);
    if (parsed) {
        if (parsed->is_object()) {
            auto memo = parsed->find("memo");
            if (memo != parsed->end() && memo->is_object()) result = *memo;
            json walletInfo = json::object();
            if (auto ver = answers_detail::textMember(*parsed, "safepaySDKVer"); ver && !ver->empty())
                walletInfo = {{"sdkVersion", *ver}, {"appName", "com.alipay.iphoneclient"}, {"appVersion", "10.1.87.6000"}};
            if (auto pkg = answers_detail::textMember(*parsed, "pkgInfo")) {
                auto info = WXApiNSStringURLArgumentsAdditions::objectWithString(*pkg);
                walletInfo = info && info->is_object() ? *info : json::object();
            }
            if (hadCallback) {
                auto token = answers_detail::textMember(walletInfo, "externAppToken");
                if (token && !token->empty()) {
                    const std::string kind = answers_detail::textMember(walletInfo, "backType").value_or("s");
                    answers_detail::defaults().setObject(json{{"mqp_app_token_key", *token}, {"mqp_app_token_type_key", kind}},
                                         kAppTokenInfoKey);
                    track("warn", "PgUpdateApToken", kind);
                }
                answers_detail::defaults().setObject(walletInfo, kWalletInfoKey);
            }
        }
    } else {
        result = dictionaryFromRegular(decoded.value_or(""));
        if (result.empty()) track("warn", "PgResultParseError", decoded.value_or(parts->query));
    }

    std::string status;
    if (auto it = result.find("ResultStatus"); it != result.end()) {
        if (auto text = answers_detail::statusText(*it)) {
            status = *text;
            result.erase("ResultStatus");
            result["resultStatus"] = status;
        }
    }

    if (answers_detail::defaults().boolForKey(kIs12306Key)) {
        if (auto value = ordertext::firstParameter(parts->query, "return_url"))
            result["return_url"] = platform::percentDecode(*value).value_or(*value);
    }

    // Only the pending transaction's own replay parameters are made again,
    // once: the replay's transaction carries them with their count.
    if (status == "4011" && transaction && transaction->replay && transaction->replay->time < 1 &&
        !transaction->replay->order.empty()) {
        track("action", "PgAPBack4011", "");
        replayPayOrder();
        return;
    }
    deliver(std::move(result), hadCallback, std::move(withoutTransaction));
}

void AlipaySDK::replayPayOrder() {
    const auto transaction = transaction_;
    if (!transaction || !transaction->replay) return;
    APayTransaction::Replay replay = *transaction->replay;
    replay.time += 1;
    // The replayed transaction is over without an answer: the replay's
    // transaction answers its caller.
    cleanDataIsPayExit(false);
    const std::string count = std::to_string(replay.time);
    track("action", "PgReplayPayOrder", count);
    track("warn", "PgReplayPayOrder", count);
    const std::string order = replay.order, scheme = replay.scheme, link = replay.universalLink;
    ResultCallback callback = replay.callback;
    payWithType("pay", order, scheme, link, true, std::move(callback), std::move(replay));
}

void AlipaySDK::callbackWithResult(const json& result) { deliver(result, true); }

void AlipaySDK::deliver(json result, bool storeTradeToken, ResultCallback withoutTransaction) {
    answers_detail::log("[PROGRESS]:准备回调结果");
    if (!result.is_object()) result = json::object();
    const std::string resultText = answers_detail::textMember(result, "result").value_or("");
    if (storeTradeToken && !resultText.empty()) {
        auto token = processTradeToken(result);
        if (token && !token->empty()) answers_detail::defaults().setObject(*token, kTradeTokenKey);
    }
    // The url-pay form is for a url-pay's result: the waiting transaction's
    // own type decides (the older authorisation leaves the stored type as it
    // was, and a replaced payment's result goes out as its replacement begins).
    const auto transaction = transaction_;
    const bool urlPay =
        hasCompletionBlock() ? transaction->type == "urlpay" : storedText(kTypeKey) == "urlpay";
    if (urlPay) {
        std::string url;
        if (!resultText.empty()) {
            const bool quoted = isNewModelResult(resultText);
            url = valueFromResult(resultText, "call_back_url", quoted).value_or("");
            if (!url.empty() && !quoted) url = platform::percentDecode(url).value_or(url);
        }
        const auto status = answers_detail::textMember(result, "resultStatus");
        if (url.empty()) {
            if (status == std::string("9000")) url = storedText(kSuccessReturnURLKey);
            if (url.empty()) url = storedText(kReturnURLKey);
            url = answers_detail::decodedReturnURL(url);
        }
        result = json{{"isProcessUrlPay", "1"}, {"returnUrl", url}, {"resultCode", status.value_or("6001")}};
    }

    // The transaction ends before its callback runs, so a payment the
    // callback starts at once keeps its own state and tracking record.
    ResultCallback callback = transaction ? std::move(transaction->callback) : std::move(withoutTransaction);
    if (transaction) transaction->callback = nullptr;
    if (transaction && transaction->state == APayTransaction::State::Replacing) {
        // The payment replacing this one is beginning (its tracking record
        // is open): only the result goes out.
        end(transaction, APayTransaction::State::Delivered);
        if (callback) {
            answers_detail::log("[PROGRESS]:回调结果");
            callback(result);
        }
        return;
    }
    cleanDataIsPayExit(true);
    end(transaction, APayTransaction::State::Delivered);
    if (transaction_ == transaction) transaction_ = nullptr;
    const std::string code = answers_detail::textMember(result, "resultStatus")
                                 .value_or(answers_detail::textMember(result, "resultCode").value_or(""));
    if (callback) answers_detail::log("[PROGRESS]:回调结果");
    trackCallbackOutcome(static_cast<bool>(callback), code);
    MQPTrackManager::shared().transactionDidFinish();
    if (callback) callback(result);
    route_->refreshConfig();
}

bool AlipaySDK::isNewModelResult(const std::string& text) {
    auto eq = text.find('=');
    return eq != std::string::npos && eq + 1 < text.size() && text[eq + 1] == '"';
}

std::optional<std::string> AlipaySDK::valueFromResult(const std::string& text, const std::string& key,
                                                      bool isNewModel) {
    if (text.empty() || key.empty()) return std::nullopt;
    const std::string separator = isNewModel ? "\"&" : "&";
    const std::string prefix = key + "=";
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.size() > prefix.size() && part.starts_with(prefix)) {
            std::string value = part.substr(prefix.size());
            if (isNewModel) {
                if (!value.empty() && value.front() == '"') value.erase(0, 1);
                if (!value.empty() && value.back() == '"') value.pop_back();
            }
            return value;
        }
        if (end == std::string::npos) break;
        start = end + separator.size();
    }
    return std::nullopt;
}

std::optional<std::string> AlipaySDK::processTradeToken(const json& result) {
    auto text = answers_detail::textMember(result, "result");
    if (!text || text->empty()) return std::nullopt;
    return valueFromResult(*text, "trade_token", isNewModelResult(*text));
}

}  // namespace alipay
