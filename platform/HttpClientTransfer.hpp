#pragma once
// The worker side of HttpClient, shared by its source files only: one
// transfer on libcurl (HttpClientTransfer.cpp), the deliveries of its
// callbacks (HttpClientDelivery.cpp) and the redirect and server-trust hooks
// (HttpClientHooks.cpp).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509.h>

#include "platform/AsciiText.hpp"
#include "platform/HttpClient.hpp"

namespace platform::httptransfer {

// Returns an error text, or "" when the request can be sent.
std::string validate(const HttpRequest& r);

// HttpClient::ownServerBoundPort (0: the server is off).
std::atomic<int>& ownServerBoundPort();

// Whether a URL names the own server's address: port 13131 of this machine,
// however the host and port are written.
bool targetsOwnServer(const std::string& url);
// Whether the environment names a proxy curl would use for some request.
bool proxyInEnvironment();

// One request: the curl handles live on the worker thread; the task object is
// shared between the worker, the caller and the deliveries on the main queue.
class Transfer : public HttpTask, public std::enable_shared_from_this<Transfer> {
public:
    Transfer(HttpRequest request, HttpCallbacks callbacks)
        : request_(std::move(request)), callbacks_(std::move(callbacks)) {}

    void cancel() override;
    bool cancelled() const override { return cancelled_; }

    void run(const std::string& invalid);
    HttpResponse execute(bool streaming);

private:
    // The exchange on curl.
    HttpResponse attempt();
    curl_slist* configure(CURL* easy, char* errorText);
    void fillHead(HttpResponse& head);
    static size_t onHeaderLine(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onXfer(void* self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow);

    bool hasRedirectHook() const { return streaming_ && static_cast<bool>(callbacks_.onRedirect); }
    bool deliversLater() const { return callbacks_.deliverOnMain || callbacks_.deliveryQueue; }

    // The hooks.
    std::optional<HttpRequest> askRedirect(HttpResponse& redirect);
    void releaseHeldRedirect();
    static int verifyServerTrust(X509_STORE_CTX* store, void* self);
    static std::vector<std::uint8_t> derOf(X509* cert);
    static CURLcode onSslContext(CURL*, void* sslContext, void* self);
    std::string currentHost() const;
    static std::string originOf(const std::string& url);

    // The deliveries.
    void askSync(const std::function<void()>& fn);
    void flushPending();
    void sendHeadOnce(const HttpResponse* done = nullptr);
    void deliver(std::function<void(Transfer&)> fn);
    void finish(HttpResponse response);

    HttpRequest request_;
    HttpCallbacks callbacks_;
    std::atomic<bool> cancelled_{false};
    std::recursive_mutex deliverMutex_;
    bool finished_ = false;  // under deliverMutex_
    std::mutex multiMutex_;
    CURLM* multi_ = nullptr;

    // Body bytes waiting for the main queue, shared by the worker and the main queue.
    static constexpr std::size_t kMaxPendingBytes = 4 * 1024 * 1024;
    std::mutex pendingMutex_;
    std::vector<std::uint8_t> pending_;
    bool paused_ = false;
    // The buffer last handed over, kept empty for its room (under deliverMutex_):
    // it becomes the next waiting buffer instead of one grown afresh.
    std::vector<std::uint8_t> spare_;

    // Worker-thread state.
    CURL* easy_ = nullptr;
    bool streaming_ = false;
    bool headSent_ = false;
    bool overCap_ = false;
    std::int64_t received_ = 0;
    std::int64_t uploaded_ = 0;
    // Each redirect hop is a new attempt (a redirect hook, or a proxy in the
    // environment) rather than one curl follows itself.
    bool followsHops_ = false;
    bool redirectPending_ = false;
    std::string redirectURL_;
    std::vector<std::uint8_t> heldBody_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string statusText_;
    std::vector<std::uint8_t> body_;
};

}  // namespace platform::httptransfer
