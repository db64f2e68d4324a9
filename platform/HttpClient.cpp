#include "platform/HttpClient.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/MainLoop.hpp"

namespace platform {

namespace {

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// RFC 9110 token characters (methods and header names).
bool isToken(const std::string& s) {
    if (s.empty()) return false;
    static const std::string extra = "!#$%&'*+-.^_`|~";
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || extra.find(c) != std::string::npos;
    });
}

bool hasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Returns an error text, or "" when the request can be sent.
std::string validate(const HttpRequest& r) {
    if (!isToken(r.method)) return "invalid method";
    if (hasLineBreakOrNul(r.url)) return "invalid URL";
    CURLU* u = curl_url();
    if (!u) return "out of memory";
    std::string error;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK) {
        error = "invalid URL";
    } else if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme ||
               (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https"))) {
        error = "unsupported URL scheme";
    } else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        error = "URL has no host";
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    if (!error.empty()) return error;
    for (const auto& [name, value] : r.headers) {
        // A line break or NUL would let a caller smuggle extra header lines.
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value)) return "header contains a line break or NUL";
        if (!isToken(name)) return "invalid header name";
    }
    if (hasLineBreakOrNul(r.username) || hasLineBreakOrNul(r.password)) return "invalid credentials";
    if (hasLineBreakOrNul(r.caFile)) return "invalid CA file";
    return {};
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
    default: return E::Network;
    }
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// One request: the curl handles live on the worker thread; the task object is
// shared between the worker, the caller and the deliveries on the main queue.
class Transfer : public HttpTask, public std::enable_shared_from_this<Transfer> {
public:
    Transfer(HttpRequest request, HttpCallbacks callbacks)
        : request_(std::move(request)), callbacks_(std::move(callbacks)) {}

    void cancel() override {
        // Taking the delivery lock means a callback running right now finishes
        // first, and none starts afterwards.
        std::lock_guard deliverLock(deliverMutex_);
        cancelled_ = true;
        std::lock_guard lock(multiMutex_);
        if (multi_) curl_multi_wakeup(multi_);
    }
    bool cancelled() const override { return cancelled_; }

    // The worker: runs the whole transfer, then hands over the completion.
    void run(const std::string& invalid) {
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
    HttpResponse execute(bool streaming) {
        streaming_ = streaming;
        for (long redirects = 0;; ++redirects) {
            HttpResponse response = attempt();
            if (!redirectPending_ || response.errorCode != HttpResponse::ErrorCode::None) return response;
            redirectPending_ = false;
            if (redirects >= std::max(request_.maxRedirects, 0L)) {
                response.errorCode = HttpResponse::ErrorCode::Network;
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

private:
    // One request/response exchange.
    HttpResponse attempt() {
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

    bool hasRedirectHook() const { return streaming_ && static_cast<bool>(callbacks_.onRedirect); }
    bool deliversLater() const { return callbacks_.deliverOnMain || callbacks_.deliveryQueue; }

    // The next request of a redirect: the Location target, POST as GET after
    // 301, 302 and 303 (any method but HEAD after 303), body dropped then.
    std::optional<HttpRequest> askRedirect(HttpResponse& redirect) {
        HttpRequest next = request_;
        next.url = redirectURL_;
        const long status = redirect.statusCode;
        if ((status == 303 && next.method != "HEAD") || ((status == 301 || status == 302) && next.method == "POST")) {
            next.method = "GET";
            next.body.clear();
        }
        HttpResponse head;
        head.statusCode = redirect.statusCode;
        head.statusText = redirect.statusText;
        head.headers = redirect.headers;
        head.effectiveURL = redirect.effectiveURL;
        std::optional<HttpRequest> answer;
        askSync([&] { answer = callbacks_.onRedirect(head, std::move(next)); });
        if (!answer) {
            // The redirect response is the final one: its head and body go out as usual.
            if (!callbacks_.onData) {
                redirect.body = std::move(heldBody_);
            } else {
                sendHeadOnce(&redirect);
                if (!heldBody_.empty()) {
                    auto chunk = std::make_shared<std::vector<std::uint8_t>>(std::move(heldBody_));
                    deliver([chunk](Transfer& self) { self.callbacks_.onData(chunk->data(), chunk->size()); });
                }
            }
        }
        heldBody_.clear();
        return answer;
    }

    // A 3xx that turned out to have no Location: hands over its head and body.
    void releaseHeldRedirect() {
        if (!callbacks_.onData) {
            body_ = std::move(heldBody_);
            return;
        }
        sendHeadOnce();
        if (!heldBody_.empty()) {
            auto chunk = std::make_shared<std::vector<std::uint8_t>>(std::move(heldBody_));
            deliver([chunk](Transfer& self) { self.callbacks_.onData(chunk->data(), chunk->size()); });
        }
        heldBody_.clear();
    }

    // Runs `fn` where callbacks are delivered and waits for it; skipped once
    // the transfer is cancelled. The delivery lock is not held while waiting,
    // so a cancel from the delivery queue never waits on this worker.
    void askSync(const std::function<void()>& fn) {
        auto guarded = [this, &fn] {
            if (!cancelled_) fn();
        };
        if (callbacks_.deliveryQueue) callbacks_.deliveryQueue->sync(guarded);
        else if (callbacks_.deliverOnMain) MainLoop::shared().syncOnMain(guarded);
        else guarded();
    }

    static int verifyServerTrust(X509_STORE_CTX* store, void* self) {
        auto* t = static_cast<Transfer*>(self);
        ServerTrust trust;
        trust.host = t->currentHost();
        if (X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store); param && !trust.host.empty()) {
            if (X509_VERIFY_PARAM_set1_ip_asc(param, trust.host.c_str()) != 1)
                X509_VERIFY_PARAM_set1_host(param, trust.host.c_str(), trust.host.size());
        }
        const bool verified = X509_verify_cert(store) == 1;
        const int error = X509_STORE_CTX_get_error(store);
        trust.trusted = verified;
        if (!verified) trust.failure = X509_verify_cert_error_string(error);
        STACK_OF(X509)* chain = verified ? X509_STORE_CTX_get0_chain(store) : X509_STORE_CTX_get0_untrusted(store);
        std::vector<X509*> certs;
        if (chain)
            for (int i = 0; i < sk_X509_num(chain); ++i) certs.push_back(sk_X509_value(chain, i));
        if (certs.empty())
            if (X509* leaf = X509_STORE_CTX_get0_cert(store)) certs.push_back(leaf);
        for (X509* cert : certs) {
            trust.certificates.push_back(derOf(cert));
            std::vector<std::uint8_t> key;
            if (EVP_PKEY* pk = X509_get0_pubkey(cert)) {
                int n = i2d_PUBKEY(pk, nullptr);
                if (n > 0) {
                    key.resize(static_cast<std::size_t>(n));
                    unsigned char* out = key.data();
                    i2d_PUBKEY(pk, &out);
                }
            }
            trust.publicKeys.push_back(std::move(key));
        }
        bool proceed = false;
        t->askSync([&] { proceed = t->callbacks_.onServerTrust(trust); });
        if (proceed) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        X509_STORE_CTX_set_error(store, verified ? X509_V_ERR_APPLICATION_VERIFICATION : error);
        return 0;
    }

    static std::vector<std::uint8_t> derOf(X509* cert) {
        std::vector<std::uint8_t> der;
        int n = i2d_X509(cert, nullptr);
        if (n <= 0) return der;
        der.resize(static_cast<std::size_t>(n));
        unsigned char* out = der.data();
        i2d_X509(cert, &out);
        return der;
    }

    static CURLcode onSslContext(CURL*, void* sslContext, void* self) {
        auto* ctx = static_cast<SSL_CTX*>(sslContext);
        // The hook decides: a refused chain must end the handshake whatever
        // curl's own verification mode is.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, &Transfer::verifyServerTrust, self);
        return CURLE_OK;
    }

    // The host of the request under way (brackets of an IPv6 literal dropped).
    std::string currentHost() const {
        std::string host;
        if (CURLU* u = curl_url()) {
            char* h = nullptr;
            if (curl_url_set(u, CURLUPART_URL, request_.url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
                host = h;
            curl_free(h);
            curl_url_cleanup(u);
        }
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        return host;
    }

    curl_slist* configure(CURL* easy, char* errorText) {
        const auto& r = request_;
        curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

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
            if (equalsIgnoreCase(name, "Expect")) hasExpect = true;
            if (equalsIgnoreCase(name, "Content-Type")) hasContentType = true;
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

        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects && !hasRedirectHook() ? 1L : 0L);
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

    void fillHead(HttpResponse& head) {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        head.statusCode = code;
        char* url = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effectiveURL = url;
    }

    static size_t onHeaderLine(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        if (t->cancelled_) return 0;
        HttpHeadLine line = parseHttpHeadLine(std::string_view(data, size * count));
        if (line.kind == HttpHeadLine::Kind::Status) {
            // A new response (after a redirect or an interim 1xx): start over.
            t->headers_.clear();
            t->statusText_ = std::move(line.statusText);
        } else if (line.kind == HttpHeadLine::Kind::Header) {
            t->headers_.emplace_back(std::move(line.name), std::move(line.value));
        } else if (t->hasRedirectHook()) {
            // End of a head: a final 3xx with a Location is held back for the hook.
            long code = 0;
            curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
            bool location = false;
            for (const auto& [name, value] : t->headers_)
                if (equalsIgnoreCase(name, "Location")) location = true;
            t->redirectPending_ = code >= 300 && code < 400 && location;
        }
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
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

    // Main queue, under the delivery lock: hands over what waits and lets a
    // paused transfer go on.
    void flushPending() {
        std::vector<std::uint8_t> chunk;
        {
            std::lock_guard lock(pendingMutex_);
            chunk.swap(pending_);
        }
        {
            std::lock_guard lock(multiMutex_);
            if (multi_) curl_multi_wakeup(multi_);
        }
        if (!chunk.empty()) callbacks_.onData(chunk.data(), chunk.size());
    }

    static int onXfer(void* self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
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

    // `done`: the finished response, whose head stands in for the transfer's
    // (by then released) handle and headers.
    void sendHeadOnce(const HttpResponse* done = nullptr) {
        if (headSent_) return;
        headSent_ = true;
        if (!callbacks_.onResponse) return;
        HttpResponse head;
        if (done) {
            head.statusCode = done->statusCode;
            head.effectiveURL = done->effectiveURL;
            head.headers = done->headers;
            head.statusText = done->statusText;
        } else {
            fillHead(head);
            head.headers = headers_;
            head.statusText = statusText_;
        }
        deliver([head = std::move(head)](Transfer& self) { self.callbacks_.onResponse(head); });
    }

    // Runs `fn` where the caller asked for callbacks, unless cancelled by then.
    void deliver(std::function<void(Transfer&)> fn) {
        if (callbacks_.deliveryQueue) {
            callbacks_.deliveryQueue->async([self = shared_from_this(), fn = std::move(fn)] {
                std::lock_guard lock(self->deliverMutex_);
                if (!self->cancelled_ && !self->finished_) fn(*self);
            });
        } else if (callbacks_.deliverOnMain) {
            MainLoop::shared().async([self = shared_from_this(), fn = std::move(fn)] {
                std::lock_guard lock(self->deliverMutex_);
                if (!self->cancelled_ && !self->finished_) fn(*self);
            });
        } else {
            std::lock_guard lock(deliverMutex_);
            if (!cancelled_ && !finished_) fn(*this);
        }
    }

    void finish(HttpResponse response) {
        const bool ok = response.errorCode == HttpResponse::ErrorCode::None;
        // A response without a body (or a failure before any) still gets its head first.
        if (ok) sendHeadOnce(&response);
        auto last = [response = std::move(response)](Transfer& self) {
            if (!self.cancelled_ && self.callbacks_.onComplete) self.callbacks_.onComplete(response);
            // Let go of whatever the callbacks hold; nothing is delivered after this.
            self.finished_ = true;
            HttpCallbacks released = std::move(self.callbacks_);
            self.callbacks_ = {};
        };
        if (auto queue = callbacks_.deliveryQueue) {
            queue->async([self = shared_from_this(), last = std::move(last)] {
                std::lock_guard lock(self->deliverMutex_);
                last(*self);
            });
        } else if (callbacks_.deliverOnMain) {
            MainLoop::shared().async([self = shared_from_this(), last = std::move(last)] {
                std::lock_guard lock(self->deliverMutex_);
                last(*self);
            });
        } else {
            std::lock_guard lock(deliverMutex_);
            last(*this);
        }
    }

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

    // Worker-thread state.
    CURL* easy_ = nullptr;
    bool streaming_ = false;
    bool headSent_ = false;
    bool overCap_ = false;
    std::int64_t received_ = 0;
    std::int64_t uploaded_ = 0;
    bool redirectPending_ = false;
    std::string redirectURL_;
    std::vector<std::uint8_t> heldBody_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string statusText_;
    std::vector<std::uint8_t> body_;
};

}  // namespace

HttpHeadLine parseHttpHeadLine(std::string_view raw) {
    HttpHeadLine out;
    std::string line(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A CR, LF or NUL inside a field is not valid HTTP; each becomes a space, so
    // that no caller ever holds a header that splits into two.
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (line.rfind("HTTP/", 0) == 0) {
        out.kind = HttpHeadLine::Kind::Status;
        auto first = line.find(' ');
        auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        if (second != std::string::npos) out.statusText = trim(line.substr(second + 1));
        return out;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return out;
    out.kind = HttpHeadLine::Kind::Header;
    out.name = trim(line.substr(0, colon));
    out.value = trim(line.substr(colon + 1));
    return out;
}

std::optional<std::vector<std::uint8_t>> certificatePublicKey(const std::vector<std::uint8_t>& der) {
    const unsigned char* in = der.data();
    X509* cert = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    if (!cert) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> key;
    if (EVP_PKEY* pk = X509_get0_pubkey(cert)) {
        int n = i2d_PUBKEY(pk, nullptr);
        if (n > 0) {
            key.emplace(static_cast<std::size_t>(n));
            unsigned char* out = key->data();
            i2d_PUBKEY(pk, &out);
        }
    }
    X509_free(cert);
    return key;
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

HttpClient& HttpClient::shared() {
    static HttpClient* client = [] {
        globalInit();
        return new HttpClient();
    }();
    return *client;
}

std::shared_ptr<HttpTask> HttpClient::start(HttpRequest request, HttpCallbacks callbacks) {
    globalInit();
    std::string invalid = validate(request);
    auto transfer = std::make_shared<Transfer>(std::move(request), std::move(callbacks));
    // A transfer lasts as long as the peer makes it: the main queue never waits for it.
    MainLoop::shared().runDetached([transfer, invalid] { transfer->run(invalid); });
    return transfer;
}

HttpResponse HttpClient::perform(const HttpRequest& request) {
    globalInit();
    std::string invalid = validate(request);
    if (!invalid.empty()) {
        HttpResponse response;
        response.error = invalid;
        response.errorCode = HttpResponse::ErrorCode::InvalidRequest;
        return response;
    }
    auto transfer = std::make_shared<Transfer>(request, HttpCallbacks{});
    return transfer->execute(false);
}

}  // namespace platform
