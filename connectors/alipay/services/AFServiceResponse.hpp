#pragma once
// One answer of a wallet service call: either the wallet's reply read from
// its "apmqpdispatch" URL, or a failure made by the connector itself.
//
// The reply URL comes from another app and is untrusted: its whole query is
// standard Base64 of a JSON object. Anything else (another host, text that
// is not Base64, bytes that are not JSON, a JSON value that is not an
// object) reads as the URL error with no session.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

enum class AFResCode : std::uint64_t {
    success = 0,         // the wallet answered; session, result and payload are filled
    serviceError = 100,  // the service type is unknown
    urlError = 101,      // the reply could not be read, had no session, or a second app-token reply came
    repeatCall = 102,    // the call came too soon after the recorded call time
    openURLError = 103,  // neither the wallet app nor the landing page could be opened
};

class AFServiceResponse {
public:
    // A reply read from `url` (code 0), or the URL error when the URL holds
    // no payload.
    static AFServiceResponse initWithURL(const std::string& url);
    // The decoded payload when `url`'s host is "apmqpdispatch" and its query
    // is Base64 of a JSON object; none otherwise.
    static std::optional<nlohmann::json> payloadFromURL(const std::string& url);

    // Failures made by the connector; they carry only their code.
    static AFServiceResponse serviceErrResponse() { return AFServiceResponse(AFResCode::serviceError); }
    static AFServiceResponse URLErrResponse() { return AFServiceResponse(AFResCode::urlError); }
    static AFServiceResponse repeatCallResponse() { return AFServiceResponse(AFResCode::repeatCall); }
    static AFServiceResponse openURLErrResponse() { return AFServiceResponse(AFResCode::openURLError); }

    AFResCode responseCode() const { return code_; }
    std::uint64_t responseCodeValue() const { return static_cast<std::uint64_t>(code_); }
    // The payload's "session" when it is a non-empty text.
    const std::optional<std::string>& session() const { return session_; }
    // The payload's "result" when it is an object; an empty object otherwise.
    const nlohmann::json& result() const { return result_; }
    void setResult(nlohmann::json result);
    // The whole decoded reply (an empty object for failures).
    const nlohmann::json& payloadDict() const { return payload_; }

private:
    explicit AFServiceResponse(AFResCode code) : code_(code) {}
    AFResCode code_;
    std::optional<std::string> session_;
    nlohmann::json result_ = nlohmann::json::object();
    nlohmann::json payload_ = nlohmann::json::object();
};

}  // namespace alipay
