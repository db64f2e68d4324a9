/*
 * Builds the gateway request for one call and turns the finished transfer into a decoded object or
 * an error. The constructor prepares the whole request; the base class later runs the transfer and
 * calls didFinish on the thread that ran it. didFinish settles which reply counts, swapping in the
 * cached one on a 304, and then asks resultJSON, which reads the envelope once and remembers the
 * outcome. The fields are guarded by the recursive lock_, which start holds for the whole run, so
 * a locking accessor called from another thread waits until the transfer has ended.
 */
#include "APSecSecuritySDK/Sources/rpc/DTRpcOperationMXXTIY.hpp"

#include "APSecSecuritySDK/Sources/rpc/DTJsonDecoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonEncoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTURLCacheMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcRaisedException.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "platform/Numbers.hpp"

namespace apsec {

namespace {

// Runs while the base class is being constructed, so it reads the method and parameters before the
// constructor moves them into the members.
URLRequest makeRequest(const std::string& url, const DTRpcMethodMXXTIY& method, const std::optional<RpcArray>& params,
                       double timeout) {
    URLRequest request;
    request.url = url;
    request.timeoutInterval = timeout;
    request.httpMethod = "POST";
    request.setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
    request.setValue(platform::asciiLower(platform::crypto::uuidString()), "uuid");
    request.setValue("Keep-Alive", "Connection");
    auto body = DTRpcOperationMXXTIY::buildRequestData(method, params);
    request.setValue(std::to_string(body.size()), "Content-Length");
    // The cache knows the body as built here, before any compression.
    auto etag = DTURLCacheMXXTIY::sharedCache().ETagForRequest(body);
    // Moved only now, because the length and the cache lookup above both need the body. If the
    // transport compresses it later, it rewrites Content-Length too.
    request.body = std::move(body);
    if (etag && !etag->empty()) request.setValue(*etag, "If-None-Match");
    return request;
}

// A member that is not text counts as empty.
std::string textOf(const RpcValue& value) {
    const std::string* text = value.asString();
    return text ? *text : std::string();
}

}  // namespace

DTRpcError DTRpcUtilsMXXTIY::errorWithCode(std::int64_t code, const std::string& reason,
                                          const std::string& description) {
    DTRpcError error;
    error.code = code;
    error.reason = reason;
    error.description = description;
    return error;
}

// --- envelope ---------------------------------------------------------------

RpcValue DTRpcBaseOperationMXXTIY::responseJSON() {
    std::lock_guard lock(lock_);
    readEnvelope();
    return responseJSON_;
}

// Marking the envelope as read stops readEnvelope from overwriting the replacement with the
// received reply. Clearing resultRead_ makes the next resultJSON evaluate the new envelope.
// rpcError_ is left as it stands.
void DTRpcBaseOperationMXXTIY::setResponseJSON(RpcValue json) {
    std::lock_guard lock(lock_);
    envelopeRead_ = true;
    responseJSON_ = std::move(json);
    resultRead_ = false;
    resultJSON_ = RpcValue();
}

// The cast is needed because lock_ is not mutable. The error is returned as a copy, so the caller
// holds nothing that the lock protects.
std::optional<DTRpcError> DTRpcBaseOperationMXXTIY::rpcError() const {
    std::lock_guard lock(const_cast<std::recursive_mutex&>(lock_));
    return rpcError_;
}

void DTRpcBaseOperationMXXTIY::setRpcError(std::optional<DTRpcError> error) {
    std::lock_guard lock(lock_);
    rpcError_ = std::move(error);
}

// The caller must hold lock_. The flag is set before anything is checked, so a reply that fails is
// judged once and its error stays. The checks run from the transfer outward to the content: a 502
// reply ends with code 0 and is not parsed, even if its body is valid JSON.
void DTRpcBaseOperationMXXTIY::readEnvelope() {
    if (envelopeRead_) return;
    envelopeRead_ = true;
    if (rpcError_ || error()) return;
    if (response() && response()->statusCode != 200) {
        rpcError_ = DTRpcUtilsMXXTIY::errorWithCode(
            0, "服务器返回的 HTTP 状态码: " + std::to_string(response()->statusCode), "系统错误，请稍候再试。");
        return;
    }
    // Without any response the status check above is passed over and the call ends here with code
    // 1. A 304 that has no cache entry takes this path, since didFinish removes both response and
    // data.
    const auto text = responseString();
    if (!text) {
        rpcError_ = DTRpcUtilsMXXTIY::errorWithCode(1, "服务端返回的数据为空。", "服务端返回的数据为空。");
        return;
    }
    const auto& data = responseData();
    std::optional<RpcValue> parsed;
    // The JSON is parsed from the raw bytes. The decoded text serves only to show that a reply
    // exists and to fill the error below.
    if (data) parsed = parseJSONReply(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // Only an object is an envelope: any other JSON is as unreadable as text.
    if (!parsed || !parsed->isDictionary()) {
        rpcError_ = DTRpcUtilsMXXTIY::errorWithCode(2, "The response string: " + *text, "服务端返回的数据格式不正确。");
        return;
    }
    responseJSON_ = *parsed;
}

// Holds lock_ across readEnvelope and the evaluation, and remembers even a nil outcome, so a
// second call does not evaluate the status again. When the envelope could not be read, the error
// is already in rpcError_ and nil is returned.
RpcValue DTRpcBaseOperationMXXTIY::resultJSON() {
    std::lock_guard lock(lock_);
    if (resultRead_) return resultJSON_;
    readEnvelope();
    resultRead_ = true;
    if (!responseJSON_.isDictionary()) return resultJSON_;
    const RpcValue status = responseJSON_["resultStatus"];
    std::int64_t code = 0;
    // The status is accepted as text or as a number.
    if (const auto* s = status.asString()) {
        code = platform::leadingInteger(*s);
    } else if (const auto* n = status.asNumber()) {
        code = n->longLongValue();
    } else {
        return resultJSON_;  // no status: neither result nor error
    }
    if (code == 1000) {
        resultJSON_ = responseJSON_["result"];
        return resultJSON_;
    }
    const std::string memo = textOf(responseJSON_["memo"]);
    const std::string tips = textOf(responseJSON_["tips"]);
    // The reason is always the memo, even when empty. The user's text falls back from tips to memo
    // to the number: status 1002 with memo "busy" and no tips shows "busy", and with neither it
    // shows "1002".
    rpcError_ = DTRpcUtilsMXXTIY::errorWithCode(code, memo,
                                                !tips.empty() ? tips : !memo.empty() ? memo : std::to_string(code));
    return resultJSON_;
}

// --- call -------------------------------------------------------------------

DTRpcOperationMXXTIY::DTRpcOperationMXXTIY(const std::string& url, DTRpcMethodMXXTIY method,
                                           std::optional<RpcArray> params, double timeout)
    : DTRpcBaseOperationMXXTIY(makeRequest(url, method, params, timeout)),
      url_(url),
      method_(std::move(method)),
      params_(std::move(params)) {}

// Extra headers cannot replace what makeRequest has set: a "uuid" or "content-type" given here is
// ignored. addHeaders_ still keeps the full set, so that copy can pass it on.
DTRpcOperationMXXTIY::DTRpcOperationMXXTIY(const std::string& url, DTRpcMethodMXXTIY method,
                                           std::optional<RpcArray> params, const RpcHeaders& headerFields)
    : DTRpcOperationMXXTIY(url, std::move(method), std::move(params), kDefaultTimeout) {
    addHeaders_ = headerFields;
    for (const auto& [name, value] : headerFields)
        if (!request().valueForHTTPHeaderField(name)) request().setValue(value, name);
}

std::vector<std::uint8_t> DTRpcOperationMXXTIY::buildRequestData(const DTRpcMethodMXXTIY& method,
                                                                 const std::optional<RpcArray>& params) {
    std::string body;
    body.reserve(64);
    body += "operationType=";
    body += method.operationType;
    body += "&requestData=";
    std::string json;
    if (params) json = DTJsonEncoderMXXTIY::encoder()->encodeObject(RpcValue::array(*params));
    // Absent parameters send a bare [], while encoded ones have their brackets escaped, so [1]
    // goes out as %5B1%5D. The cache is keyed by these bytes, so changing the spelling changes
    // which entry a call finds.
    body += json.empty() ? std::string("[]") : platform::percentEscape(json, "-._~");
    return {body.begin(), body.end()};
}

// The request is built anew instead of being copied, because the transport may have compressed the
// body and added headers to this one. userInfo and the start time are not carried over.
std::shared_ptr<DTRpcOperationMXXTIY> DTRpcOperationMXXTIY::copy() const {
    auto fresh = addHeaders_.empty() ? std::make_shared<DTRpcOperationMXXTIY>(url_, method_, params_)
                                     : std::make_shared<DTRpcOperationMXXTIY>(url_, method_, params_, addHeaders_);
    // No constructor takes the CA file, so it has to be carried across by hand.
    fresh->request().caFile = const_cast<DTRpcOperationMXXTIY*>(this)->request().caFile;
    return fresh;
}

RpcValue DTRpcOperationMXXTIY::resultObject() const {
    std::lock_guard lock(const_cast<std::recursive_mutex&>(lock_));
    return resultObject_;
}

// Called by finish before the state becomes Finished, so whoever waits for the end finds the
// result or error in place. After a transfer failure the envelope is not read at all.
void DTRpcOperationMXXTIY::didFinish() {
    std::lock_guard lock(lock_);
    if (const auto& failure = error()) {
        DTRpcError wrapped = failure->code == URLError::kCancelled
                                 ? DTRpcUtilsMXXTIY::errorWithCode(4, "网络已取消", "网络已取消")
                                 : DTRpcUtilsMXXTIY::errorWithCode(0, "网络无法连接", "网络无法连接");
        wrapped.cause = *failure;
        setRpcError(std::move(wrapped));
    } else {
        if (response()) {
            // Taken from the request after the transfer, so these are the bytes really sent,
            // compressed or not.
            const std::vector<std::uint8_t> sentBody = request().body.value_or(std::vector<std::uint8_t>{});
            auto& cache = DTURLCacheMXXTIY::sharedCache();
            if (response()->statusCode == 304) {
                // The reply is the cached one; without an entry there is none.
                auto cached = cache.cachedResponseForRequest(sentBody);
                if (cached) {
                    HTTPURLResponse head;
                    // The cached status replaces the 304, which readEnvelope would otherwise
                    // report as an HTTP failure.
                    head.url = cached->url;
                    head.statusCode = cached->statusCode;
                    for (const auto& [k, v] : cached->headers) head.headers.emplace_back(k, v);
                    setResponse(std::move(head));
                    setResponseData(std::move(cached->body));
                } else {
                    setResponse(std::nullopt);
                    setResponseData(std::nullopt);
                }
                // Any text decoded earlier belongs to the body that was just replaced.
                clearResponseString();
            } else if (response()->statusCode < 300 || response()->statusCode >= 400) {
                // A redirect's reply is no answer to keep.
                platform::CachedURLResponse offered;
                offered.url = response()->url;
                offered.statusCode = static_cast<int>(response()->statusCode);
                for (const auto& [k, v] : response()->headers) offered.headers[k] = v;
                if (responseData()) offered.body = *responseData();
                cache.storeCachedResponse(offered, sentBody);
            }
        }
        // Must follow the cache handling: the envelope is read only once, and it has to come from
        // the reply that counts.
        const RpcValue result = resultJSON();
        if (result) {
            // Nothing may be thrown out of here, because finish sets the Finished state only after
            // this method returns and waiters would not be told of the end.
            try {
                resultObject_ =
                    DTJsonDecoderMXXTIY::decoder()->decodeWithClassName(method_.returnType, method_.elementClass, result);
            } catch (const RpcRaisedException& e) {
                setRpcError(DTRpcUtilsMXXTIY::errorWithCode(3, e.description(), "反序列化对象出错"));
            } catch (const std::exception& e) {
                setRpcError(DTRpcUtilsMXXTIY::errorWithCode(3, e.what(), "反序列化对象出错"));
            }
        }
    }
    // Runs after success and failure alike, since the base turns the network indicator off.
    DTRpcBaseOperationMXXTIY::didFinish();
}

}  // namespace apsec
