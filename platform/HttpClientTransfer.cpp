// One transfer on libcurl: the attempts of a redirect chain, the options a
// request sets, and curl's callbacks for head lines, body bytes (capped, and
// paused while too many wait for delivery) and upload progress.
#include "platform/HttpClientTransfer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::httptransfer {

std::atomic<int>& ownServerBoundPort() {
    static std::atomic<int> port{0};
    return port;
}

namespace {

// An IPv4 address that connects to this machine: 127.0.0.0/8, and 0.0.0.0,
// which Linux connects to the machine itself.
bool reachesThisMachine(const in_addr& address) {
    const std::uint32_t host = ntohl(address.s_addr);
    return (host >> 24) == 127 || host == 0;
}

// A connection about to be opened, steered when it goes to the package's
// address of the host's own server: to the port the server listens on, or
// refused (false) while it is off. Checked where every connection starts,
// so no name, address form or redirect hop gets past it.
bool routeToOwnServer(curl_sockaddr& address) {
    const int bound = ownServerBoundPort().load();
    if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address.addr);
        if (ntohs(in->sin_port) != HttpClient::kOwnServerPort || !reachesThisMachine(in->sin_addr)) return true;
        if (bound == 0) return false;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in->sin_port = htons(static_cast<std::uint16_t>(bound));
        return true;
    }
    if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.addr);
        const in6_addr& a = in6->sin6_addr;
        bool local = IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a);
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            in_addr v4{};
            std::memcpy(&v4, &a.s6_addr[12], sizeof v4);
            local = reachesThisMachine(v4);
        }
        if (ntohs(in6->sin6_port) != HttpClient::kOwnServerPort || !local) return true;
        if (bound == 0) return false;
        // The server listens on 127.0.0.1 only: its IPv4-mapped form.
        in6_addr mapped{};
        mapped.s6_addr[10] = 0xff;
        mapped.s6_addr[11] = 0xff;
        mapped.s6_addr[12] = 127;
        mapped.s6_addr[15] = 1;
        in6->sin6_addr = mapped;
        in6->sin6_port = htons(static_cast<std::uint16_t>(bound));
        return true;
    }
    return true;
}

// A URL host naming this machine as the socket check above maps it: any
// 127.x address, 0.0.0.0, ::1, ::, ::ffff:127.x or ::ffff:0.0.0.0, and
// localhost (or a name under it) in any case, in any form curl accepts
// (inet_aton reads 127.1, 0x7f.0.0.1 and 2130706433 alike).
bool namesThisMachine(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.') host.pop_back();
    const std::string lower = asciiLower(host);
    if (lower == "localhost" || (lower.size() > 10 && lower.ends_with(".localhost"))) return true;
    in_addr v4{};
    if (::inet_aton(host.c_str(), &v4) == 1) return reachesThisMachine(v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return reachesThisMachine(v4);
}

curl_socket_t openSocket(void*, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose == CURLSOCKTYPE_IPCXN && !routeToOwnServer(*address)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

HttpResponse::ErrorCode codeFor(CURLcode rc) {
    using E = HttpResponse::ErrorCode;
    switch (rc) {
    case CURLE_OK: return E::None;
    case CURLE_OPERATION_TIMEDOUT: return E::Timeout;
    case CURLE_ABORTED_BY_CALLBACK: return E::Cancelled;
    case CURLE_URL_MALFORMAT: return E::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return E::CouldNotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return E::TLS;
    case CURLE_TOO_MANY_REDIRECTS: return E::TooManyRedirects;
    default: return E::Network;
    }
}

}  // namespace

bool targetsOwnServer(const std::string& url) {
    bool own = false;
    CURLU* u = curl_url();
    if (!u) return false;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
        char* end = nullptr;
        const long number = std::strtol(port, &end, 10);
        own = end && *end == '\0' && number == HttpClient::kOwnServerPort && namesThisMachine(host);
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return own;
}

bool proxyInEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

void Transfer::cancel() {
    // Taking the delivery lock means a callback running right now finishes
    // first, and none starts afterwards.
    std::lock_guard deliverLock(deliverMutex_);
    cancelled_ = true;
    std::lock_guard lock(multiMutex_);
    if (multi_) curl_multi_wakeup(multi_);
}

// The worker: runs the whole transfer, then hands over the completion.
void Transfer::run(const std::string& invalid) {
    HttpResponse response;
    if (!invalid.empty()) {
        response.error = invalid;
        response.errorCode = HttpResponse::ErrorCode::InvalidRequest;
    } else {
        response = execute(true);
    }
    finish(std::move(response));
}

// Runs the transfer on the calling thread; `streaming` sends heads, chunks
// and progress through the callbacks. With a redirect hook, each redirect
// is a new attempt with the request the hook answers.
HttpResponse Transfer::execute(bool streaming) {
    streaming_ = streaming;
    // curl picks a proxy from the environment once for a whole chain it
    // follows itself; behind a proxy each hop is a new attempt instead, so
    // that a hop to the own server's address never goes through the proxy.
    followsHops_ = hasRedirectHook() || (request_.followRedirects && proxyInEnvironment());
    for (long redirects = 0;; ++redirects) {
        HttpResponse response = attempt();
        if (!redirectPending_ || response.errorCode != HttpResponse::ErrorCode::None) return response;
        redirectPending_ = false;
        if (redirects >= std::max(request_.maxRedirects, 0L)) {
            response.errorCode = HttpResponse::ErrorCode::TooManyRedirects;
            response.error = "too many redirects";
            response.body.clear();
            return response;
        }
        std::optional<HttpRequest> next = askRedirect(response);
        if (!next) return response;  // stops at the redirect, which completes the transfer
        if (std::string invalid = validate(*next); !invalid.empty()) {
            HttpResponse failed;
            failed.error = invalid;
            failed.errorCode = HttpResponse::ErrorCode::InvalidRequest;
            return failed;
        }
        request_ = std::move(*next);
    }
}

// One request/response exchange.
HttpResponse Transfer::attempt() {
    headers_.clear();
    statusText_.clear();
    body_.clear();
    headSent_ = false;
    overCap_ = false;
    received_ = 0;
    uploaded_ = 0;
    redirectPending_ = false;
    redirectURL_.clear();
    HttpResponse response;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        response.error = "could not create a transfer";
        response.errorCode = HttpResponse::ErrorCode::Network;
        return response;
    }
    easy_ = easy;
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_slist* headerList = configure(easy, errorText);

    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(multiMutex_);
        multi_ = multi;
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        if (cancelled_) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (running == 0) {
            int left = 0;
            rc = CURLE_RECV_ERROR;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
            }
            break;
        }
        bool resume = false;
        {
            std::lock_guard lock(pendingMutex_);
            if (paused_ && pending_.size() < kMaxPendingBytes) {
                paused_ = false;
                resume = true;
            }
        }
        if (resume) {
            curl_easy_pause(easy, CURLPAUSE_CONT);
            continue;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard lock(multiMutex_);
        multi_ = nullptr;
    }
    if (cancelled_) rc = CURLE_ABORTED_BY_CALLBACK;

    fillHead(response);
    if (redirectPending_) {
        char* location = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            redirectURL_ = location;
        else
            redirectPending_ = false;
        // Not a redirect after all: what was held back goes out now.
        if (!redirectPending_ && rc == CURLE_OK && streaming_) releaseHeldRedirect();
    }
    response.headers = std::move(headers_);
    response.statusText = std::move(statusText_);
    response.body = std::move(body_);
    if (rc != CURLE_OK) {
        response.errorCode = codeFor(rc);
        response.error = errorText[0] ? errorText : curl_easy_strerror(rc);
        if (rc == CURLE_ABORTED_BY_CALLBACK) response.error = "cancelled";
        if (overCap_ && rc != CURLE_ABORTED_BY_CALLBACK) {
            response.errorCode = HttpResponse::ErrorCode::TooLarge;
            response.error = "reply larger than " + std::to_string(request_.maxResponseBytes) + " bytes";
        }
    }

    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    easy_ = nullptr;
    return response;
}

curl_slist* Transfer::configure(CURL* easy, char* errorText) {
    const auto& r = request_;
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    // The own server's address never goes through a proxy of the
    // environment: a proxy would see it as its own machine's (another
    // process), and the socket check would only see the proxy. Every other
    // request keeps the environment's proxy and NO_PROXY.
    if (targetsOwnServer(r.url)) curl_easy_setopt(easy, CURLOPT_PROXY, "");

    if (r.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (r.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (!r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
    }

    curl_slist* list = nullptr;
    bool hasExpect = false;
    bool hasContentType = false;
    for (const auto& [name, value] : r.headers) {
        if (asciiEqualsIgnoringCase(name, "Expect")) hasExpect = true;
        if (asciiEqualsIgnoringCase(name, "Content-Type")) hasContentType = true;
        // "Name:" would remove the header; "Name;" sends it with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    if (!hasExpect) list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
    // Send only the type the caller gave, never curl's form-encoding default.
    if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    // The whole request; a non-positive or non-finite value means no limit.
    if (std::isfinite(r.timeoutSeconds) && r.timeoutSeconds > 0) {
        auto ms = static_cast<long>(std::min(r.timeoutSeconds * 1000.0, 2.0e9));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(ms, 1L));
    }

    // curl inflates as bytes arrive, so the body callback (and the reply
    // cap) only ever sees decoded bytes.
    if (r.decodeContentEncoding) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");

    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects && !followsHops_ ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, std::max(r.maxRedirects, 0L));

    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, r.verifyTLS ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, r.verifyTLS ? 2L : 0L);
    if (!r.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, r.caFile.c_str());
    if (streaming_ && callbacks_.onServerTrust) {
        // The hook's evaluation names the host itself; curl's would refuse
        // a chain the hook let through.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    }

    if (!r.username.empty() || !r.password.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, r.username.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, r.password.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onXfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    return list;
}

void Transfer::fillHead(HttpResponse& head) {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    head.statusCode = code;
    char* url = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effectiveURL = url;
}

size_t Transfer::onHeaderLine(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->cancelled_) return 0;
    HttpHeadLine line = parseHttpHeadLine(std::string_view(data, size * count));
    if (line.kind == HttpHeadLine::Kind::Status) {
        // A new response (after a redirect or an interim 1xx): start over.
        t->headers_.clear();
        t->statusText_ = std::move(line.statusText);
    } else if (line.kind == HttpHeadLine::Kind::Header) {
        t->headers_.emplace_back(std::move(line.name), std::move(line.value));
    } else if (t->followsHops_) {
        // End of a head: a final 3xx with a Location is held back for the
        // next attempt (and the hook, when there is one).
        long code = 0;
        curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
        bool location = false;
        for (const auto& [name, value] : t->headers_)
            if (asciiEqualsIgnoringCase(name, "Location")) location = true;
        t->redirectPending_ = code >= 300 && code < 400 && location;
    }
    return size * count;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->cancelled_) return 0;  // aborts the transfer
    const std::size_t cap = t->request_.maxResponseBytes;
    if (cap != 0 && (n > cap || static_cast<std::size_t>(t->received_) > cap - n)) {
        t->overCap_ = true;
        return 0;  // aborts the transfer
    }
    if (t->redirectPending_) {
        // The body of a redirect the hook may still stop at.
        t->heldBody_.insert(t->heldBody_.end(), data, data + n);
        t->received_ += static_cast<std::int64_t>(n);
        return n;
    }
    if (t->streaming_) t->sendHeadOnce();
    const bool streamed = t->streaming_ && t->callbacks_.onData;
    if (streamed && t->deliversLater()) {
        // Chunks wait in one buffer for the main queue; while it holds
        // kMaxPendingBytes the transfer pauses, so a slow page never makes
        // the whole body pile up in memory.
        std::lock_guard lock(t->pendingMutex_);
        if (t->pending_.size() >= kMaxPendingBytes) {
            t->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again once resumed
        }
        const bool post = t->pending_.empty();
        t->pending_.insert(t->pending_.end(), data, data + n);
        if (post) t->deliver([](Transfer& self) { self.flushPending(); });
    } else if (streamed) {
        t->deliver([data, n](Transfer& self) { self.callbacks_.onData(reinterpret_cast<const std::uint8_t*>(data), n); });
    } else {
        t->body_.insert(t->body_.end(), data, data + n);
    }
    t->received_ += static_cast<std::int64_t>(n);
    if (t->streaming_ && t->callbacks_.onProgress) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::int64_t received = t->received_;
        std::int64_t expected = length >= 0 ? static_cast<std::int64_t>(length) : -1;
        t->deliver([received, expected](Transfer& self) { self.callbacks_.onProgress(received, expected); });
    }
    return n;
}

int Transfer::onXfer(void* self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (t->cancelled_) return 1;
    if (t->streaming_ && t->callbacks_.onUploadProgress && ulnow > t->uploaded_) {
        const std::int64_t sent = static_cast<std::int64_t>(ulnow) - t->uploaded_;
        t->uploaded_ = static_cast<std::int64_t>(ulnow);
        const std::int64_t total = t->uploaded_;
        const std::int64_t expected = ultotal > 0 ? static_cast<std::int64_t>(ultotal) : -1;
        t->deliver([sent, total, expected](Transfer& self) { self.callbacks_.onUploadProgress(sent, total, expected); });
    }
    return 0;
}

}  // namespace platform::httptransfer
