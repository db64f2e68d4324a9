/*
 * Runs one HTTP transfer as a blocking operation: start sends the request and then handles events
 * on the calling thread until the transfer ends. The HTTP client's callbacks and cancel only
 * append events to a shared inbox, so the handlers that change the connection, response and body
 * run on the starting thread. The ways to end lead to finish, which lets didFinish work on the
 * outcome and then moves the state from Executing to Finished.
 */
#include "APSecSecuritySDK/Sources/rpc/DTURLRequestOperationMXXTIY.hpp"

#include <algorithm>
#include <cctype>

#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieStorageMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTGZipUtilMXXTIY.hpp"
#include "platform/AsciiText.hpp"
#include "platform/TextEncoding.hpp"
#include "platform/UIApplication.hpp"

namespace apsec {

namespace {

std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                                      const std::string& name) {
    for (const auto& [key, value] : headers)
        if (platform::asciiEqualsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// URL error codes for the client's failures.
long urlErrorCode(platform::HttpResponse::ErrorCode code) {
    using E = platform::HttpResponse::ErrorCode;
    switch (code) {
    case E::None: return 0;
    case E::InvalidRequest: return -1000;  // bad URL
    case E::Timeout: return -1001;
    case E::Cancelled: return URLError::kCancelled;
    case E::CouldNotConnect: return -1004;
    case E::TLS: return -1202;
    case E::TooLarge: return -1103;  // data length exceeds maximum
    case E::Network: return -1005;   // connection lost
    case E::TooManyRedirects: return -1007;
    }
    return -1;
}

}  // namespace

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& name) const {
    return findHeader(headers, name);
}

// Names are matched without regard to case and the first match keeps its spelling: setting
// "content-length" over "Content-Length" changes only the value. This keeps one entry per name as
// long as headers are added through here.
void URLRequest::setValue(const std::string& value, const std::string& name) {
    for (auto& [key, v] : headers)
        if (platform::asciiEqualsIgnoringCase(key, name)) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

void URLRequest::removeHTTPHeaderField(const std::string& name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return platform::asciiEqualsIgnoringCase(h.first, name); }),
                  headers.end());
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(const std::string& name) const {
    return findHeader(headers, name);
}

// Walks the parameters after the first semicolon of Content-Type. For text/html; Charset="gbk" it
// skips the media type, matches the name in any case, strips the quotes and returns gbk. An empty
// charset counts as none, and responseString then falls back to UTF-8.
std::optional<std::string> HTTPURLResponse::textEncodingName() const {
    auto type = valueForHTTPHeaderField("Content-Type");
    if (!type) return std::nullopt;
    std::size_t pos = type->find(';');
    while (pos != std::string::npos) {
        const std::size_t next = type->find(';', pos + 1);
        std::string param = platform::trimSpace(type->substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        const std::size_t eq = param.find('=');
        if (eq != std::string::npos && platform::asciiLower(platform::trimSpace(param.substr(0, eq))) == "charset") {
            std::string value = platform::trimSpace(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (value.empty()) return std::nullopt;
            return value;
        }
        pos = next;
    }
    return std::nullopt;
}

DTURLRequestOperationMXXTIY::DTURLRequestOperationMXXTIY() { state_ = Ready; }

DTURLRequestOperationMXXTIY::DTURLRequestOperationMXXTIY(URLRequest request) : request_(std::move(request)) {
    state_ = Ready;
}

// Stops a transfer still under way; its late callbacks find the inbox gone and do nothing.
DTURLRequestOperationMXXTIY::~DTURLRequestOperationMXXTIY() {
    if (connection_) connection_->cancel();
}

// Needs both this class's own state and the base operation's condition, so start does nothing on
// an operation that has already run.
bool DTURLRequestOperationMXXTIY::isReady() const { return state_ == Ready && Operation::isReady(); }
bool DTURLRequestOperationMXXTIY::isExecuting() const { return state_ == Executing; }
bool DTURLRequestOperationMXXTIY::isFinished() const { return state_ == Finished; }

// Gives the default id, which belongs to no thread, until start has run.
std::thread::id DTURLRequestOperationMXXTIY::subThread() const {
    std::lock_guard lock(threadMutex_);
    return subThread_.value_or(std::thread::id{});
}

// A transition that is not valid is dropped silently. The recursive lock lets start and
// internalCancel come here while they already hold it.
void DTURLRequestOperationMXXTIY::setState(std::int32_t state) {
    std::lock_guard lock(lock_);
    const std::int32_t old = state_;
    if (!stateTransitionIsValid(old, state, isCancelled())) return;
    announceStateChange(old, state, [&] { state_ = state; });
    // The queue and anyone waiting learn of the end from here.
    if (state == Finished) reportFinished();
}

void DTURLRequestOperationMXXTIY::start() {
    {
        // Recorded before lock_ is taken, under a mutex of its own, so cancel and subThread can
        // look at it while a transfer is running.
        std::lock_guard lock(threadMutex_);
        subThread_ = std::this_thread::get_id();
    }
    // Held until the transfer has ended, because startConnection returns only after the event
    // loop. Another thread that needs lock_ waits that long, which is why cancel must not take it.
    std::lock_guard lock(lock_);
    if (isReady()) {
        setState(Executing);
        startConnection();
    }
}

void DTURLRequestOperationMXXTIY::startConnection() {
    if (isCancelled()) {
        finish();
        return;
    }
    // A response already here means there is nothing left to receive.
    if (response_) {
        finish();
        return;
    }

    std::string cookies = cookieHeaderText(request_.url);
    // A trailing comma left by the cookie text is dropped. The result replaces a Cookie header set
    // by the caller, also when there are no cookies.
    if (!cookies.empty() && cookies.back() == ',') cookies.pop_back();
    request_.setValue(cookies, "Cookie");
    // Bodies below the threshold go uncompressed. Above it, the compressed bytes replace the
    // request's own body, so didFinish later sees what was sent, and Content-Length has to be
    // written again to match.
    if (requestBodyGZip_ && request_.body && request_.body->size() >= kGZipThreshold) {
        auto compressed = compressRequestBody(*request_.body);
        if (compressed && !compressed->empty()) {
            request_.body = std::move(*compressed);
            request_.setValue("gzip", "Content-Encoding");
        } else {
            // Nothing to send compressed: the body goes as it is.
            request_.removeHTTPHeaderField("Content-Encoding");
        }
        request_.setValue(std::to_string(request_.body->size()), "Content-Length");
    }

    platform::HttpRequest http;
    http.method = request_.httpMethod;
    http.url = request_.url;
    http.headers = request_.headers;
    if (request_.body) http.body = *request_.body;
    http.timeoutSeconds = request_.timeoutInterval;
    http.caFile = request_.caFile;
    http.verifyTLS = true;
    // A redirect is the gateway's answer, not a road to another server: the
    // report and what comes back stay between us and the gateway.
    http.followRedirects = false;
    http.maxResponseBytes = kMaxReplyBytes;
    http.decodeContentEncoding = true;

    platform::HttpCallbacks callbacks;
    // Delivery must not depend on the main thread: if that thread were blocked waiting for this
    // operation, no event would arrive and neither would finish.
    callbacks.deliverOnMain = false;
    // The callbacks run on other threads and may outlive the operation. They hold the inbox weakly
    // and capture the URL by value, never the operation itself, so a late event is simply dropped.
    std::weak_ptr<Inbox> weakInbox = inbox_;
    auto push = [weakInbox](Event e) {
        if (auto inbox = weakInbox.lock()) {
            {
                std::lock_guard lock(inbox->mutex);
                inbox->events.push_back(std::move(e));
            }
            inbox->cv.notify_all();
        }
    };
    const std::string url = request_.url;
    callbacks.onResponse = [push](const platform::HttpResponse& head) {
        Event e{Event::Kind::Response, {}, {}, {}};
        e.response.url = head.effectiveURL;
        e.response.statusCode = head.statusCode;
        e.response.headers = head.headers;
        push(std::move(e));
    };
    callbacks.onData = [push](const std::uint8_t* data, std::size_t size) {
        push(Event{Event::Kind::Data, {}, std::vector<std::uint8_t>(data, data + size), {}});
    };
    callbacks.onComplete = [push, url](const platform::HttpResponse& done) {
        if (done.errorCode == platform::HttpResponse::ErrorCode::None) {
            push(Event{Event::Kind::Finished, {}, {}, {}});
            return;
        }
        URLError error;
        error.code = urlErrorCode(done.errorCode);
        error.description = done.error;
        error.failingURL = url;
        push(Event{Event::Kind::Failed, {}, {}, std::move(error)});
    };

    // Set before the loop, which would otherwise exit at once. Events that arrive early wait in
    // the inbox, so no handler can reset connection_ before it has been assigned or turn the
    // indicator off before didStart turns it on.
    loopRunning_ = true;
    connection_ = platform::HttpClient::shared().start(std::move(http), std::move(callbacks));
    didStart();
    runEventLoop();
}

// Handles events strictly in order of arrival. The inbox mutex is released before a handler runs,
// so the client can keep adding events meanwhile. The loop has no time limit of its own; it relies
// on a completion or a cancel event to end it.
void DTURLRequestOperationMXXTIY::runEventLoop() {
    while (loopRunning_) {
        Event event;
        {
            std::unique_lock lock(inbox_->mutex);
            inbox_->cv.wait(lock, [this] { return !inbox_->events.empty(); });
            event = std::move(inbox_->events.front());
            inbox_->events.pop_front();
        }
        switch (event.kind) {
        case Event::Kind::Response: didReceiveResponse(std::move(event.response)); break;
        case Event::Kind::Data: didReceiveData(event.data); break;
        case Event::Kind::Finished: didFinishLoading(); break;
        case Event::Kind::Failed: didFailWithError(std::move(event.error)); break;
        case Event::Kind::Cancel: internalCancel(); break;
        }
    }
    // What is left came too late, such as a cancel queued behind the completion, and is discarded.
    std::lock_guard lock(inbox_->mutex);
    inbox_->events.clear();
}

void DTURLRequestOperationMXXTIY::post(Event event) {
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->events.push_back(std::move(event));
    }
    inbox_->cv.notify_all();
}

// Can be called from any thread and returns before the cancellation has happened. The event queues
// behind those already waiting, so a transfer whose completion is ahead of it still finishes
// normally. A cancel sent just after start began waits in the inbox until the loop reads it.
void DTURLRequestOperationMXXTIY::cancel() {
    {
        std::lock_guard lock(threadMutex_);
        if (!subThread_) return;  // not started: nothing to cancel
    }
    post(Event{Event::Kind::Cancel, {}, {}, {}});
}

// Runs on the loop's thread. The cancelled flag is set before the failure is handled, because
// setState takes it into account when it judges the move to Finished.
void DTURLRequestOperationMXXTIY::internalCancel() {
    std::lock_guard lock(lock_);
    if (isFinished() || isCancelled() || isReady()) return;
    announce("isCancelled", false);
    Operation::cancel();
    announce("isCancelled", true);
    URLError error;
    error.code = URLError::kCancelled;
    error.description = "cancelled";
    error.failingURL = request_.url;
    error_ = error;
    cancelConnection();
}

void DTURLRequestOperationMXXTIY::cancelConnection() {
    // The client may still report the cancelled connection as failed, but the loop ends below and
    // does not handle that event.
    if (connection_) connection_->cancel();
    URLError error = error_.value_or(URLError{URLError::kDomain, URLError::kCancelled, "cancelled", request_.url});
    didFailWithError(std::move(error));
}

// A new head discards the body gathered so far, so only bytes that follow the last head are kept.
void DTURLRequestOperationMXXTIY::didReceiveResponse(HTTPURLResponse response) {
    response_ = std::move(response);
    outputStream_.clear();
    outputOpen_ = true;
}

void DTURLRequestOperationMXXTIY::didReceiveData(const std::vector<std::uint8_t>& data) {
    totalBytesRead_ += static_cast<std::int64_t>(data.size());
    // Bytes that come while no response is open are counted but not stored.
    if (outputOpen_) outputStream_.insert(outputStream_.end(), data.begin(), data.end());
}

// The body must be in responseData_ before finish, since didFinish decodes it. A reply without
// bytes leaves an empty body here, not an absent one.
void DTURLRequestOperationMXXTIY::didFinishLoading() {
    responseData_ = std::move(outputStream_);
    outputStream_.clear();
    outputOpen_ = false;
    finish();
    connection_.reset();
    loopRunning_ = false;
}

// The error is stored before finish so that didFinish can wrap it. Bytes received so far do not
// become responseData_, so a broken transfer offers no partial reply.
void DTURLRequestOperationMXXTIY::didFailWithError(URLError error) {
    error_ = std::move(error);
    outputOpen_ = false;
    finish();
    connection_.reset();
    loopRunning_ = false;
}

// The order matters: setState reports the end to waiters, who may read the result at once, so
// didFinish has to be done by then.
void DTURLRequestOperationMXXTIY::finish() {
    didFinish();
    setState(Finished);
}

std::string DTURLRequestOperationMXXTIY::cookieHeaderText(const std::string& url) {
    return APHTTPCookieStorageMXXTIY::sharedHTTPCookieStorage().httpCookieHeaderStrForUrl(url).value_or("");
}

std::optional<std::vector<std::uint8_t>> DTURLRequestOperationMXXTIY::compressRequestBody(
    const std::vector<std::uint8_t>& body) {
    return DTGZipUtilMXXTIY::compressGZip(body);
}

void DTURLRequestOperationMXXTIY::didStart() {
    if (networkActivityIndicatorVisible_) platform::UIApplication::shared().setNetworkActivityIndicatorVisible(true);
}

void DTURLRequestOperationMXXTIY::didFinish() {
    if (networkActivityIndicatorVisible_) platform::UIApplication::shared().setNetworkActivityIndicatorVisible(false);
}

// Needs both a response and its data; until then nothing is remembered and a later call tries
// again. Once decoded, the text is kept, so whoever replaces the data must call
// clearResponseString.
std::optional<std::string> DTURLRequestOperationMXXTIY::responseString() {
    std::lock_guard lock(lock_);
    if (!responseString_ && response_ && responseData_) {
        const std::string charset = response_->textEncodingName().value_or("UTF-8");
        const auto& data = *responseData_;
        responseString_ = platform::decodeText(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), charset);
    }
    return responseString_;
}

void DTURLRequestOperationMXXTIY::clearResponseString() {
    std::lock_guard lock(lock_);
    responseString_.reset();
}

platform::OperationQueue& DTURLRequestOperationMXXTIY::defaultOperationQueue() {
    // Allocated once and never destroyed, so operations still running at process exit do not meet
    // a queue that is already gone.
    static auto* queue = new platform::OperationQueue();
    return *queue;
}

}  // namespace apsec
