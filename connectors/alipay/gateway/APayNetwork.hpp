#pragma once
// The one HTTP client of the connector's gateway requests: POSTs raw bytes
// with the caller's headers as a JSON request operation on its own queue and
// hands back the raw reply body with the reply headers and the status.
//
// Requests: method POST, 30 s time-out, "Content-Type" application/
// octet-stream unless the caller's headers name another. Replies over 16 MiB
// fail; a redirect is followed only to https, or to plain http on loopback
// from a plain http request (never from https down to http). Callbacks run
// on the main thread. Any thread may post.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/alipay/http/APURLTypes.hpp"

namespace platform {
class OperationQueue;
}

namespace alipay {

class APayNetwork {
public:
    using Bytes = std::vector<std::uint8_t>;
    // (reply body, reply headers with "Http-Status").
    using Success = std::function<void(const Bytes& body, const nlohmann::json& headers)>;
    using Failure = std::function<void(const APError& error)>;

    static constexpr const char* kDefaultPath = "/mgw.htm";
    static constexpr double kTimeoutSeconds = 30;
    static constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;

    static APayNetwork& defaultClient();

    // The cashier gateway endpoint ("/mgw.htm" on the configured gateway).
    static std::string defaultURL();

    // Posts `body` to `url` (the default endpoint when none). `headers` is
    // an object of texts; other values are left out. Returns at once.
    void postWithUrl(const std::optional<std::string>& url, const nlohmann::json& headers,
                     const std::optional<Bytes>& body, Success success, Failure failure);

    static APURLRequest requestWithUrl(const std::string& url, const nlohmann::json& headers,
                                       const std::optional<Bytes>& body);

    // The endpoint is fixed: accepted and ignored.
    void setUrl(const std::string&) {}

    // Whether a request to `from` may follow a redirect to `to`.
    static bool allowsRedirect(const std::string& from, const std::string& to);

    // The reply header object: every response header, then "Http-Status".
    static nlohmann::json replyHeaders(const std::optional<APURLResponse>& response);

private:
    APayNetwork();
    std::shared_ptr<platform::OperationQueue> operationQueue_;
};

}  // namespace alipay
