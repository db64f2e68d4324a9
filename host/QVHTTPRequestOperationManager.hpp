#pragma once
// The host's small HTTP request manager: form POSTs whose reply is JSON.
// The transfer runs off the main thread through platform::HttpClient; both
// callbacks run on the main thread, and exactly one of them runs per request
// (none once the returned task is cancelled).
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"

namespace platform {
class HttpTask;
}

class QVHTTPRequestOperationManager {
public:
    using Success = std::function<void(const nlohmann::json& reply)>;
    using Failure = std::function<void(const PGError& error)>;

    // A manager with the default settings.
    static QVHTTPRequestOperationManager manager() { return QVHTTPRequestOperationManager(); }

    // Whole-request time-out, and the most reply bytes read.
    double timeoutSeconds = 30;
    std::size_t maxReplyBytes = 1 << 20;

    // Sends `parameters` (an object; string values as they are, other values
    // as their JSON text, keys in sorted order) as an
    // application/x-www-form-urlencoded body to `url` (http or https). A 2xx
    // reply whose body is JSON succeeds with the decoded value; anything else
    // (transport failure, other status, a body that is not JSON) fails.
    std::shared_ptr<platform::HttpTask> POST(const std::string& url, const nlohmann::json& parameters,
                                             Success success, Failure failure) const;

    // The form body `POST` sends for `parameters`.
    static std::string formBody(const nlohmann::json& parameters);
};
