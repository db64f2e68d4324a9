/*
 * Sends a form-encoded POST and turns the raw response into either a JSON value or an error. The
 * body is built before the transfer starts, and the completion lambda owns both callbacks until
 * the reply arrives. That lambda checks in a fixed order: transport, status, nesting depth, then
 * JSON syntax.
 */
#include "host/QVHTTPRequestOperationManager.hpp"

#include <string_view>
#include <utility>

#include "host/PageDataDepth.hpp"
#include "host/QVURLEncoding.hpp"
#include "platform/HttpClient.hpp"

std::string QVHTTPRequestOperationManager::formBody(const nlohmann::json& parameters) {
    std::string body;
    if (!parameters.is_object()) return body;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        // Strings are taken raw because dump() would add quotes. {"b": 1, "a": "x"} becomes
        // a=x&b=1, and an array is sent as its encoded JSON text.
        const std::string value = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
        if (!body.empty()) body += '&';
        body += URLEncodedStringEx(it.key());
        body += '=';
        body += URLEncodedStringEx(value);
    }
    return body;
}

std::shared_ptr<platform::HttpTask> QVHTTPRequestOperationManager::POST(const std::string& url,
                                                                        const nlohmann::json& parameters,
                                                                        Success success, Failure failure) const {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                       {"Accept", "application/json"}};
    const std::string body = formBody(parameters);
    request.body.assign(body.begin(), body.end());
    request.timeoutSeconds = timeoutSeconds;
    request.maxResponseBytes = maxReplyBytes;

    platform::HttpCallbacks callbacks;
    callbacks.deliverOnMain = true;
    callbacks.onComplete = [success = std::move(success), failure = std::move(failure)](
                               const platform::HttpResponse& response) {
        // Either callback may be empty; the outcome is then dropped.
        auto fail = [&](long long code, std::string text) {
            if (failure) failure(PGError{code, std::move(text)});
        };
        // A transport error gives code -1, while a bad status is its own code: 404 gives 404.
        if (!response.error.empty()) return fail(-1, response.error);
        if (response.statusCode < 200 || response.statusCode > 299)
            return fail(response.statusCode, "Request failed: " + std::to_string(response.statusCode));
        // A view into the response's bytes, valid only during this callback.
        const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
        if (host::jsonTextNestsDeeperThan(text)) return fail(-1, "The reply nests too deep");
        // With exceptions turned off, bad JSON comes back as a discarded value.
        auto reply = nlohmann::json::parse(text, nullptr, false);
        if (reply.is_discarded()) return fail(-1, "The reply is not JSON");
        if (success) success(reply);
    };
    return platform::HttpClient::shared().start(std::move(request), std::move(callbacks));
}
