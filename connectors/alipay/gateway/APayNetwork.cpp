/*
 * Turns a URL, a header object and raw bytes into a queued POST and routes the outcome to one of
 * two callbacks. The posting method builds the request, then attaches the size limit and the
 * redirect rule to the operation before queueing it, because it may run as soon as it is queued.
 * Redirects are judged by comparing the scheme and authority of both URLs and asking the
 * platform's service address check about the target.
 */
#include "connectors/alipay/gateway/APayNetwork.hpp"

#include "connectors/alipay/http/APJSONRequestOperation.hpp"
#include "platform/AsciiText.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/ServiceEndpoints.hpp"

namespace alipay {

namespace {

// "scheme://authority" of a URL, lower-cased scheme.
std::string origin(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const auto end = url.find_first_of("/?#", scheme + 3);
    return platform::asciiLower(url.substr(0, scheme)) + url.substr(scheme, (end == std::string::npos ? url.size() : end) - scheme);
}

}  // namespace

APayNetwork::APayNetwork() : operationQueue_(std::make_shared<platform::OperationQueue>()) {}

APayNetwork& APayNetwork::defaultClient() {
    // Never deleted, so the client and its queue still exist while static objects are destroyed at
    // exit.
    static APayNetwork* client = new APayNetwork();
    return *client;
}

std::string APayNetwork::defaultURL() {
    return platform::ServiceEndpointSettings::current().cashierGateway + kDefaultPath;
}

bool APayNetwork::allowsRedirect(const std::string& from, const std::string& to) {
    const std::string target = origin(to);
    // A target without "://", such as a bare path, has an empty origin and is refused here.
    if (target.empty() || !platform::serviceBaseURL(target)) return false;
    const bool fromSecure = origin(from).starts_with("https://");
    return !fromSecure || target.starts_with("https://");
}

APURLRequest APayNetwork::requestWithUrl(const std::string& url, const nlohmann::json& headers,
                                         const std::optional<Bytes>& body) {
    APURLRequest request;
    request.url = url;
    request.httpMethod = "POST";
    request.timeoutInterval = kTimeoutSeconds;
    // Set before the caller's headers are copied, so that a Content-Type among them is applied
    // later and wins.
    request.setValue("application/octet-stream", "Content-Type");
    if (body) request.body = *body;
    if (headers.is_object())
        for (auto it = headers.begin(); it != headers.end(); ++it)
            if (!it.key().empty() && it->is_string()) request.setValue(it->get<std::string>(), it.key());
    return request;
}

nlohmann::json APayNetwork::replyHeaders(const std::optional<APURLResponse>& response) {
    nlohmann::json out = nlohmann::json::object();
    if (!response || !response->isHTTP) return out;
    for (const auto& [name, value] : response->headers) out[name] = value;
    // Written after the copied headers, so the real status replaces a response header of the same
    // name.
    out["Http-Status"] = response->statusCode;
    return out;
}

void APayNetwork::postWithUrl(const std::optional<std::string>& url, const nlohmann::json& headers,
                              const std::optional<Bytes>& body, Success success, Failure failure) {
    APURLRequest request = requestWithUrl(url.value_or(defaultURL()), headers, body);
    // Copied because the request is moved into the operation below. The redirect block compares
    // each hop with this first URL, not with the hop before it.
    const std::string sent = request.url;
    auto operation = APJSONRequestOperation::JSONRequestOperationWithRequest(
        std::move(request),
        [success = std::move(success)](const APURLRequest&, const std::optional<APURLResponse>& response,
                                       const APJSONRequestOperation::Bytes& data) {
            if (success) success(data.value_or(Bytes{}), replyHeaders(response));
        },
        [failure = std::move(failure)](const APURLRequest&, const std::optional<APURLResponse>&,
                                       const APError& error, const APJSONRequestOperation::Bytes&) {
            if (failure) failure(error);
        });
    operation->setMaxResponseBytes(kMaxReplyBytes);
    operation->setRedirectResponseBlock(
        [sent](const APURLRequest& next, const APURLResponse&) -> std::optional<APURLRequest> {
            if (!allowsRedirect(sent, next.url)) return std::nullopt;
            return next;
        });
    operationQueue_->addOperation(operation);
}

}  // namespace alipay
