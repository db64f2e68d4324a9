/*
 * Fetches access tokens and user information from the WeChat web API, one request at a time. A URL
 * builder feeds reqWithURL, which stores the caller's block and starts a connection with this
 * object as delegate. The connection's callbacks gather the body, and outcomeOfReply or
 * transportError turns the end into a reply or an error. finish returns the client to idle and
 * then calls the block. Starting a new request drops the running one without telling its caller.
 */
#include "plugins/commerce/login/PGWXAPI.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "host/PageDataDepth.hpp"
#include "platform/AsciiText.hpp"
#include "platform/ServiceEndpoints.hpp"

namespace {
namespace wxapi_detail {

// Query values keep only the characters that never need escaping.
std::string queryValue(const std::string& v) { return platform::percentEscape(v, "-._~"); }

// Only the text is lowered, so `what` has to be given in lower case.
bool mentions(const std::string& text, const char* what) {
    return platform::asciiLower(text).find(what) != std::string::npos;
}

// A transport failure as a URL error of the platform.
PGWXAPIError transportError(const std::string& text) {
    long long code = -1005;  // the network connection was lost
    // The first match wins, so the order matters: "Connection timed out" also contains "connect"
    // but must give -1001, and "SSL connect error" must give -1200, not -1004.
    if (mentions(text, "timed out") || mentions(text, "timeout")) code = -1001;
    else if (mentions(text, "resolve")) code = -1003;
    else if (mentions(text, "ssl") || mentions(text, "tls") || mentions(text, "certificate")) code = -1200;
    else if (mentions(text, "connect")) code = -1004;
    else if (mentions(text, "unsupported url") || mentions(text, "invalid")) code = -1002;
    return PGWXAPIError{"NSURLErrorDomain", code, text.empty() ? std::string("The network request failed.") : text};
}

}  // namespace wxapi_detail
}  // namespace

PGWXAPI::~PGWXAPI() {
    appId.reset();
    appSecret.reset();
    // A request still running is dropped and its block is released without being called.
    cancelPreConn();
}

// Stands for a reply that arrived but is of no use: too large, nested too deeply, not an object,
// carrying "errcode", or lacking its access token.
PGWXAPIError PGWXAPI::clientError() {
    return PGWXAPIError{kErrorDomain, -1, "The operation couldn't be completed. (PGWXAPI error -1.)"};
}

// Kept for text the JSON parser rejects. A body of "<html>" ends here, while "[1]" parses and
// gives clientError instead.
PGWXAPIError PGWXAPI::parseError() {
    return PGWXAPIError{"NSCocoaErrorDomain", 3840, "The data couldn't be read because it isn't in the correct format."};
}

std::string PGWXAPI::baseAddress() const {
    const std::string setting = platform::ServiceEndpointSettings::current().wechatWebAPI;
    // An address that is neither https nor loopback http is not used: the
    // request then fails as an unsupported URL.
    auto checked = platform::serviceURL(setting);
    if (!checked) return std::string();
    std::string base = *checked;
    // The paths are appended without a leading slash, so a base ending in "/v1" has to become
    // "/v1/".
    if (base.empty() || base.back() != '/') base += '/';
    return base;
}

// Values are escaped one by one before joining, so a "&" or "+" inside the code cannot split the
// query or be read as a space. A missing appId or appSecret is sent as an empty value.
std::string PGWXAPI::getAccessTokenURLWithCode(const std::string& code) const {
    return baseAddress() + "sns/oauth2/access_token" + "?appid=" + wxapi_detail::queryValue(appId.value_or("")) +
           "&secret=" + wxapi_detail::queryValue(appSecret.value_or("")) + "&code=" + wxapi_detail::queryValue(code) +
           "&grant_type=authorization_code";
}

std::string PGWXAPI::getRefreshTokenURLWithRefreshToken(const std::string& refreshToken) const {
    return baseAddress() + "sns/oauth2/refresh_token" + "?appid=" + wxapi_detail::queryValue(appId.value_or("")) +
           "&refresh_token=" + wxapi_detail::queryValue(refreshToken) + "&grant_type=refresh_token";
}

std::string PGWXAPI::getUseinfoURLWithAccessToken(const std::string& accessToken, const std::string& openid) const {
    return baseAddress() + "sns/userinfo" + "?access_token=" + wxapi_detail::queryValue(accessToken) +
           "&openid=" + wxapi_detail::queryValue(openid) + "&lang=zh-CN";
}

PGWXAPI::Result PGWXAPI::requiringAccessToken(Result result) {
    // The wrapper captures the caller's block but not this object, so it does not keep the client
    // alive. An error passes through unchanged; a reply such as {"openid":"x"} becomes
    // clientError.
    return [result = std::move(result)](std::optional<nlohmann::json> reply, std::optional<PGWXAPIError> error) {
        if (reply && !hasAccessToken(*reply)) return result(std::nullopt, clientError());
        result(std::move(reply), std::move(error));
    };
}

void PGWXAPI::reqAccessTokenWithCode(const std::string& code, Result result) {
    reqWithURL(getAccessTokenURLWithCode(code), requiringAccessToken(std::move(result)));
}

void PGWXAPI::reqAccessTokenWithRefreshToken(const std::string& refreshToken, Result result) {
    reqWithURL(getRefreshTokenURLWithRefreshToken(refreshToken), requiringAccessToken(std::move(result)));
}

// The block is passed on unwrapped, since a user information reply is not expected to carry an
// access token.
void PGWXAPI::reqUserInfoWithAccessToken(const std::string& accessToken, const std::string& openid, Result result) {
    reqWithURL(getUseinfoURLWithAccessToken(accessToken, openid), std::move(result));
}

void PGWXAPI::reqWithURL(const std::string& url, Result result) {
    cancelPreConn();
    connection_ = std::make_shared<PTNetConnection>();
    connection_->reqMethod = "GET";
    connection_->reqUrl = url;
    connection_->timeout = timeoutSeconds;
    // shared_from_this throws unless a shared_ptr already owns this client, so it cannot live on
    // the stack.
    connection_->delegate = std::static_pointer_cast<PTNetConnectionDelegate>(shared_from_this());
    // Stored before start, because the end callbacks ignore a connection that has no block
    // waiting.
    resultBlock_ = std::move(result);
    connection_->start();
}

void PGWXAPI::cancelPreConn() {
    if (!connection_) return;
    connection_->reset();
    // Once the pointer is cleared, a late callback from the old connection fails the address check
    // in the delegate methods.
    connection_.reset();
    responseData_.reset();
    resultBlock_ = nullptr;
}

void PGWXAPI::finish(std::optional<nlohmann::json> reply, std::optional<PGWXAPIError> error) {
    // Taken out first, because cancelPreConn clears resultBlock_ and the caller would never hear
    // the result.
    Result block = std::move(resultBlock_);
    // Idle again before the caller hears anything: it may start the next request.
    cancelPreConn();
    if (block) block(std::move(reply), std::move(error));
}

// The HTTP status is not looked at; the outcome rests on the body alone.
void PGWXAPI::netConnectionDidReceiveResponse(PTNetConnection&, const platform::HttpResponse&) {}

void PGWXAPI::netConnectionDidReceiveData(PTNetConnection& connection, const std::uint8_t* data, std::size_t size) {
    if (&connection != connection_.get()) return;
    if (!responseData_) responseData_.emplace();
    // Tested before appending, so the buffer never grows past kMaxReplyBytes; a reply of exactly
    // that size still passes. finish drops the connection, so further chunks are ignored.
    if (responseData_->size() + size > kMaxReplyBytes) return finish(std::nullopt, clientError());
    responseData_->insert(responseData_->end(), data, data + size);
}

PGWXAPI::Outcome PGWXAPI::outcomeOfReply(const std::optional<std::vector<std::uint8_t>>& bytes) {
    // Starts as null, so a missing or empty body skips the parser and ends as clientError below.
    nlohmann::json object;
    if (bytes && !bytes->empty()) {
        // A reply nested deeper than page data may be would later be walked
        // recursively (answered to the page, archived): WeChat never sends one.
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (host::jsonTextNestsDeeperThan(text)) return Outcome{std::nullopt, clientError()};
        try {
            object = nlohmann::json::parse(bytes->begin(), bytes->end());
        } catch (const nlohmann::json::exception&) {
            // Syntax errors and numbers out of range alike; the parser's own
            // text is not the page's business.
            return Outcome{std::nullopt, parseError()};
        }
    }
    // The mere presence of "errcode" marks a failure, whatever its value. In each outcome either
    // the reply or the error is set, never both.
    if (object.is_object() && !object.contains("errcode")) return Outcome{std::move(object), std::nullopt};
    return Outcome{std::nullopt, clientError()};
}

void PGWXAPI::netConnectionFinished(PTNetConnection& connection) {
    if (&connection != connection_.get() || !resultBlock_) return;
    Outcome outcome = outcomeOfReply(responseData_);
    finish(std::move(outcome.reply), std::move(outcome.error));
}

void PGWXAPI::netConnectionDidFailWithError(PTNetConnection& connection, const std::string& error) {
    if (&connection != connection_.get() || !resultBlock_) return;
    finish(std::nullopt, wxapi_detail::transportError(error));
}

std::optional<std::string> PGWXAPI::textMember(const nlohmann::json& reply, const char* key) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find(key);
    // A member of another type counts as missing; get<std::string> would throw on it.
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool PGWXAPI::hasAccessToken(const nlohmann::json& reply) {
    const auto token = textMember(reply, "access_token");
    return token && !token->empty();
}

// Reads a lifetime given as a number or as text and returns whole seconds from 0 to 2147483647.
// Both 7200 and " 7.2e3 " give 7200, -5 gives 0, and 1e12 gives the upper limit.
std::int64_t PGWXAPI::expiresInOf(const nlohmann::json& reply) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (!reply.is_object()) return 0;
    auto it = reply.find("expires_in");
    if (it == reply.end()) return 0;
    double v = 0;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_string()) {
        const std::string text = platform::trimSpace(it->get<std::string>());
        if (text.empty()) return 0;
        // strtod also accepts "inf", "nan" and hexadecimal such as "0x1F"; this filter lets only
        // decimal notation reach it.
        for (char c : text)
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' ||
                  c == 'E'))
                return 0;
        char* end = nullptr;
        errno = 0;
        v = std::strtod(text.c_str(), &end);
        // The filter checks characters, not their order: "72-00" passes it, but strtod stops after
        // "72", so the text is refused as a whole.
        if (end != text.c_str() + text.size()) return 0;
    } else {
        return 0;
    }
    // Text like "1e999" overflows to infinity and is held at the limit; negative infinity and NaN
    // give 0.
    if (!std::isfinite(v)) return v > 0 ? static_cast<std::int64_t>(kMax) : 0;
    v = std::trunc(v);
    if (v <= 0) return 0;
    // Limited before the cast, since converting a double that does not fit the integer type is
    // undefined.
    if (v >= kMax) return static_cast<std::int64_t>(kMax);
    return static_cast<std::int64_t>(v);
}
