#pragma once
// The small HTTP client of WeChat login: turns an authorisation code into
// tokens, refreshes a token and reads the user's profile from WeChat's web
// API (platform::ServiceEndpoints::wechatWebAPI). Plain GET requests, one at a
// time: a new request cancels the one in flight, whose callback then never
// runs. Each request that is not cancelled calls its callback exactly once,
// on the main thread, with a reply object or an error.
//
// Replies are capped at 1 MiB and the whole exchange at `timeoutSeconds`. A
// reply that is a JSON object without "errcode" is handed over unchanged;
// WeChat's error form ("errcode"), an empty reply, a top level other than an
// object and an oversized reply give the error "PGWXAPI" -1, and so does a
// token reply (code exchange, refresh) without a non-empty text
// "access_token"; text that is not JSON gives the parse error
// (NSCocoaErrorDomain 3840, a fixed text); a transport failure its own.
//
// Main thread only. URLs carry the app secret and tokens: they are never logged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"
#include "host/PTNetConnection.hpp"

// An error with the domain it comes from (the page sees its code and description).
struct PGWXAPIError {
    std::string domain;
    long long code = 0;
    std::string description;
    PGError toPGError() const { return PGError{code, description}; }
};

class PGWXAPI : public PTNetConnectionDelegate, public std::enable_shared_from_this<PGWXAPI> {
public:
    using Result = std::function<void(std::optional<nlohmann::json> reply, std::optional<PGWXAPIError> error)>;

    static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
    static constexpr const char* kErrorDomain = "PGWXAPI";

    PGWXAPI() = default;
    ~PGWXAPI() override;

    std::optional<std::string> appId;
    std::optional<std::string> appSecret;
    double timeoutSeconds = 30;

    // The request URLs: the base address, the path, then the query with
    // every value percent-encoded.
    std::string getAccessTokenURLWithCode(const std::string& code) const;
    std::string getRefreshTokenURLWithRefreshToken(const std::string& refreshToken) const;
    std::string getUseinfoURLWithAccessToken(const std::string& accessToken, const std::string& openid) const;

    void reqAccessTokenWithCode(const std::string& code, Result result);
    void reqAccessTokenWithRefreshToken(const std::string& refreshToken, Result result);
    void reqUserInfoWithAccessToken(const std::string& accessToken, const std::string& openid, Result result);
    void reqWithURL(const std::string& url, Result result);
    // Cancels the request in flight; its callback never runs.
    void cancelPreConn();
    bool inFlight() const { return connection_ != nullptr; }

    // The client's own error ("PGWXAPI" -1).
    static PGWXAPIError clientError();
    // The error of a reply that is not JSON.
    static PGWXAPIError parseError();

    // What a finished reply means for the caller: exactly one of a reply
    // object and an error. `bytes`: what arrived, nothing when no byte did.
    struct Outcome {
        std::optional<nlohmann::json> reply;
        std::optional<PGWXAPIError> error;
    };
    static Outcome outcomeOfReply(const std::optional<std::vector<std::uint8_t>>& bytes);

    // Reading replies: a member only when it is text; "expires_in" from a
    // number or numeric text, clamped to 0...2^31-1, anything else 0.
    static std::optional<std::string> textMember(const nlohmann::json& reply, const char* key);
    // Whether a token reply carries its token: a non-empty text "access_token".
    static bool hasAccessToken(const nlohmann::json& reply);
    static std::int64_t expiresInOf(const nlohmann::json& reply);

    void netConnectionDidReceiveResponse(PTNetConnection& connection, const platform::HttpResponse& head) override;
    void netConnectionDidReceiveData(PTNetConnection& connection, const std::uint8_t* data, std::size_t size) override;
    void netConnectionFinished(PTNetConnection& connection) override;
    void netConnectionDidFailWithError(PTNetConnection& connection, const std::string& error) override;

private:
    // `result`, with a reply that carries no access token turned into the client's error.
    static Result requiringAccessToken(Result result);
    // Hands the outcome to the held callback after returning to idle.
    void finish(std::optional<nlohmann::json> reply, std::optional<PGWXAPIError> error);
    std::string baseAddress() const;

    std::shared_ptr<PTNetConnection> connection_;
    std::optional<std::vector<std::uint8_t>> responseData_;
    Result resultBlock_;
};
