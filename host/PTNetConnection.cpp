/*
 * Runs one HTTP request at a time and passes its events to a weakly held delegate. start() stops
 * the previous request, checks the fields, builds the platform request and hands it over with
 * three callbacks. Each start() or reset() raises a generation number, and a callback carrying an
 * older number returns without touching the delegate. Early failures take the same guarded route
 * through the main loop.
 */
#include "host/PTNetConnection.hpp"

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/AsciiText.hpp"
#include "platform/CookieStore.hpp"
#include "platform/MainLoop.hpp"

namespace {

// Guards g_caFile, which all connections in the process share.
std::mutex g_caMutex;
std::string g_caFile;

// The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
bool validHeaderText(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

}  // namespace

PTNetConnection::~PTNetConnection() {
    if (task_) task_->cancel();
}

void PTNetConnection::setExtraCAFile(const std::string& path) {
    std::lock_guard lock(g_caMutex);
    g_caFile = path;
}

void PTNetConnection::reset() {
    // Raised before the cancel, so events already queued for the old request no longer match.
    ++generation_;
    if (task_) task_->cancel();
    task_.reset();
}

void PTNetConnection::start() {
    reset();
    const std::uint64_t generation = generation_;
    // The callbacks hold a weak pointer, so a pending request does not keep the connection alive.
    // shared_from_this() needs an object already owned by a shared_ptr, so start() cannot be
    // called from a constructor.
    std::weak_ptr<PTNetConnection> weak = std::static_pointer_cast<PTNetConnection>(shared_from_this());
    // Posted to the main loop instead of called inline; a reset() before it runs silences the
    // error.
    auto fail = [weak, generation](const std::string& error) {
        platform::MainLoop::shared().async([weak, generation, error] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            self->task_.reset();
            if (auto d = self->delegate.lock()) d->netConnectionDidFailWithError(*self, error);
        });
    };

    platform::HttpRequest request;
    request.url = reqUrl.value_or(std::string());
    const auto colon = request.url.find(':');
    const std::string scheme = colon == std::string::npos ? std::string() : platform::asciiLower(request.url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return fail("unsupported URL");
    // A space would split the request line, so a method containing one is refused along with line
    // breaks and NUL.
    if (reqMethod.empty() || !validHeaderText(reqMethod) || reqMethod.find(' ') != std::string::npos)
        return fail("invalid method");
    request.method = reqMethod;
    bool hasCookieHeader = false;
    if (allHTTPHeaderFields.is_object()) {
        for (const auto& [name, value] : allHTTPHeaderFields.items()) {
            // A value that is not a string is skipped, while a malformed string fails the whole
            // request.
            if (!value.is_string()) continue;
            const auto& text = value.get_ref<const std::string&>();
            if (name.empty() || !validHeaderText(name) || !validHeaderText(text)) return fail("invalid header");
            if (platform::asciiLower(name) == "cookie") hasCookieHeader = true;
            request.headers.emplace_back(name, text);
        }
    }
    // A Cookie header given by the caller, in any letter case, replaces the stored cookies instead
    // of being joined with them.
    if (!hasCookieHeader) {
        auto cookies = platform::CookieStore::shared().cookieHeaderForURL(request.url);
        if (!cookies.empty()) request.headers.emplace_back("Cookie", cookies);
    }
    if (reqBody) request.body = *reqBody;
    // Zero, negative and NaN timeouts become 120 seconds.
    request.timeoutSeconds = timeout > 0 ? timeout : 120;
    request.verifyTLS = true;
    {
        // Copied under the lock, so a later setExtraCAFile() affects the next start() and not this
        // request.
        std::lock_guard lock(g_caMutex);
        request.caFile = g_caFile;
    }
    if (username) request.username = *username;
    if (password) request.password = *password;

    const std::string url = request.url;
    platform::HttpCallbacks callbacks;
    callbacks.deliverOnMain = true;
    callbacks.onResponse = [weak, generation, url](const platform::HttpResponse& head) {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        // Cookies belong to the host that answered, which after a redirect is
        // not the one first asked.
        const std::string& from = head.effectiveURL.empty() ? url : head.effectiveURL;
        // Cookies are stored before the delegate is told, so a request it starts from that call
        // can already send them.
        for (const auto& [name, value] : head.headers)
            if (platform::asciiLower(name) == "set-cookie") platform::CookieStore::shared().setCookieText(value, from);
        if (auto d = self->delegate.lock()) d->netConnectionDidReceiveResponse(*self, head);
    };
    callbacks.onData = [weak, generation](const std::uint8_t* data, std::size_t size) {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        if (auto d = self->delegate.lock()) d->netConnectionDidReceiveData(*self, data, size);
    };
    callbacks.onComplete = [weak, generation](const platform::HttpResponse& response) {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        // Cleared before the delegate is called: running() is then false, and a start() made
        // inside the call keeps its new task.
        self->task_.reset();
        auto d = self->delegate.lock();
        if (!d) return;
        if (response.errorCode != platform::HttpResponse::ErrorCode::None)
            d->netConnectionDidFailWithError(*self, response.error.empty() ? "failed" : response.error);
        else
            d->netConnectionFinished(*self);
    };
    task_ = platform::HttpClient::shared().start(std::move(request), std::move(callbacks));
}

std::string qv_URLEncode(const std::string& url) {
    // The % in the kept set is what leaves existing escapes such as %20 from becoming %2520.
    return platform::percentEscape(url, "-._~:/?#[]@!$&'()*+,;=%");
}
