/*
 * Carries one HTTP request from start to finish as an operation whose state changes are checked
 * and announced in setState. start() claims the Ready state and queues operationDidStart on the
 * shared network queue, which launches an HTTP task whose callbacks lead back into the connection
 * events. Those events record the response, write body chunks to the output stream and end in
 * finish(), as do cancellation and local failures. Fields shared between threads are guarded by
 * one recursive lock, so locked methods may call each other, while user blocks are copied out and
 * mostly run after it is released. Server certificates are judged against pins read from the main
 * bundle.
 */
#include "connectors/alipay/http/APURLConnectionOperation.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Bundle.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/TextEncoding.hpp"
#include "platform/UIApplication.hpp"

namespace alipay {

namespace {

constexpr const char* kNetworkQueueLabel = "APNetworking";

void postNotification(const char* name, const void* object) {
    platform::postToMain([name, object] { platform::NotificationCenter::defaultCenter().post(name, object); });
}

APURLResponse responseFrom(const platform::HttpResponse& head, const std::string& requestURL) {
    APURLResponse r;
    r.url = head.effectiveURL.empty() ? requestURL : head.effectiveURL;
    r.statusCode = head.statusCode;
    r.headers = head.headers;
    if (auto length = head.header("Content-Length")) {
        char* end = nullptr;
        // The length counts only if the entire value is a non-negative number: "120" gives 120,
        // while "120, 120" stops at the comma and "-5" is negative, so both leave
        // expectedContentLength at its default. The emptiness test is needed because strtoll on ""
        // returns 0 with end on the terminator, which would pass for a real length of 0.
        long long n = std::strtoll(length->c_str(), &end, 10);
        if (end && *end == '\0' && !length->empty() && n >= 0) r.expectedContentLength = n;
    }
    return r;
}

APError errorFrom(const platform::HttpResponse& r, const std::string& url) {
    using E = platform::HttpResponse::ErrorCode;
    // Starting value for plain network errors, which have no closer match in the switch.
    URLErrorCode code = URLErrorCode::NetworkConnectionLost;
    switch (r.errorCode) {
    case E::Cancelled: code = URLErrorCode::Cancelled; break;
    case E::InvalidRequest: code = URLErrorCode::BadURL; break;
    case E::Timeout: code = URLErrorCode::TimedOut; break;
    case E::CouldNotConnect: code = URLErrorCode::CannotConnectToHost; break;
    case E::TLS: code = URLErrorCode::SecureConnectionFailed; break;
    case E::TooLarge: code = URLErrorCode::DataLengthExceedsMaximum; break;
    case E::TooManyRedirects: code = URLErrorCode::HTTPTooManyRedirects; break;
    case E::Network:
    case E::None: break;
    }
    return makeURLError(code, r.error, url);
}

bool charsetKnown(const std::string& name) {
    // Converts an empty text just to read the status: the converter's verdict on the name is
    // wanted, not its output.
    return platform::convertText("", name, "UTF-8").status != platform::TextConversion::Status::UnknownCharset;
}

// The cached pins, all guarded by the mutex. The two lists are not parallel: a file whose key
// cannot be extracted still adds a certificate, so an index in one says nothing about the other.
struct PinnedSet {
    std::mutex mutex;
    std::filesystem::path bundle;
    bool loaded = false;
    std::vector<std::vector<std::uint8_t>> certificates;
    std::vector<std::vector<std::uint8_t>> keys;
};

// The pinned certificates of the current main bundle, read once per bundle.
PinnedSet& pinned() {
    // The lock here is released on return although a reference is handed out, so callers must lock
    // set.mutex again before reading the lists. The mutex is not recursive, so they must not hold
    // it when calling.
    static PinnedSet set;
    std::lock_guard lock(set.mutex);
    const auto root = platform::Bundle::mainBundle().path();
    // A change of main bundle path makes the comparison fail and reloads the pins.
    if (set.loaded && set.bundle == root) return set;
    // Marked as loaded before the directory is read, so a bundle without pins, or one that cannot
    // be listed, gives an empty set that is kept rather than read again at each call.
    set.loaded = true;
    set.bundle = root;
    set.certificates.clear();
    set.keys.clear();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (!root.empty())
        for (const auto& entry : std::filesystem::directory_iterator(root, ec))
            if (entry.is_regular_file(ec) && entry.path().extension() == ".cer") files.push_back(entry.path());
    // Directory iteration has no defined order; sorting makes the lists the same on each load.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened yields an empty vector here. It still enters the
        // certificate list, but the pin comparison in connectionWillSendRequestForServerTrust
        // rejects empty items, so it cannot match.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The key must be extracted before the next line moves the bytes away.
        if (auto key = platform::certificatePublicKey(bytes)) set.keys.push_back(std::move(*key));
        set.certificates.push_back(std::move(bytes));
    }
    return set;
}

}  // namespace

APURLConnectionOperation::APURLConnectionOperation(APURLRequest request) : request_(std::move(request)) {
    // state_ starts at 0, which is none of the named states; the transition rules let such a value
    // change to anything, so this first step to Ready is accepted.
    setState(Ready);
}

APURLConnectionOperation::~APURLConnectionOperation() {
    if (outputStream_) outputStream_->close();
    // Expiry sets the identifier back to 0, so a task already ended there is not ended a second
    // time.
    if (backgroundTaskIdentifier_ != 0) platform::UIApplication::shared().endBackgroundTask(backgroundTaskIdentifier_);
}

std::shared_ptr<platform::SerialQueue> APURLConnectionOperation::networkRequestThread() {
    // One queue for all operations: events of different operations are serialized with each other
    // too, so a slow callback on it delays the rest.
    static auto queue = std::make_shared<platform::SerialQueue>(kNetworkQueueLabel);
    return queue;
}

std::vector<std::vector<std::uint8_t>> APURLConnectionOperation::pinnedCertificates() {
    auto& set = pinned();
    std::lock_guard lock(set.mutex);
    // Returned as a copy made under the lock, so the caller can search it while another thread
    // reloads the set.
    return set.certificates;
}

std::vector<std::vector<std::uint8_t>> APURLConnectionOperation::pinnedPublicKeys() {
    auto& set = pinned();
    std::lock_guard lock(set.mutex);
    return set.keys;
}

void APURLConnectionOperation::setState(std::int16_t state) {
    // A cheap first test without the lock; the one that counts follows under it.
    if (!stateTransitionIsValid(state_.load(), state, isCancelled())) return;
    {
        std::lock_guard lock(lock_);
        const std::int16_t old = state_.load();
        // Checked again under the lock: another thread may have moved it meanwhile.
        if (!stateTransitionIsValid(old, state, isCancelled())) return;
        // The store is passed in as a function so that the announcement can place it between the
        // will-change and did-change notices.
        announceStateChange(old, state, [&] { state_ = state; });
    }
    readinessChanged();
}

bool APURLConnectionOperation::isReady() const { return state_.load() == Ready && Operation::isReady(); }

// The test for readiness and the move to Executing share one hold of the lock, so of two
// simultaneous calls the second finds Executing and returns. A cancelled operation also passes
// through here; operationDidStart then finishes it without connecting.
void APURLConnectionOperation::start() {
    {
        std::lock_guard lock(lock_);
        if (!isReady()) return;
        setState(Executing);
    }
    // The strong reference keeps the operation alive until the queued block has run.
    auto self = std::static_pointer_cast<APURLConnectionOperation>(shared_from_this());
    networkRequestThread()->async([self] { self->operationDidStart(); });
}

// Reads credential_ without locking, so the caller must hold lock_; operationDidStart and
// connectionWillSendRequest both do.
platform::HttpRequest APURLConnectionOperation::httpRequestFrom(const APURLRequest& r) const {
    platform::HttpRequest out;
    out.method = r.httpMethod;
    out.url = r.url;
    out.headers = r.headers;
    // A body stream takes precedence over body and is read whole into memory before the request is
    // sent.
    out.body = r.bodyStream ? r.bodyStream->readAll() : r.body;
    out.timeoutSeconds = r.timeoutInterval;
    out.caFile = r.caFile;
    out.followRedirects = true;
    out.maxResponseBytes = maxResponseBytes_.load();
    if (credential_) {
        out.username = credential_->user;
        out.password = credential_->password;
    }
    return out;
}

void APURLConnectionOperation::operationDidStart() {
    bool cancelled = false;
    {
        std::lock_guard lock(lock_);
        // cancel() sets its flag under the same lock, which leaves two cases: the flag is seen
        // here and no connection is made, or the connection is stored first and the
        // cancelConnection queued afterwards finds it.
        cancelled = isCancelled();
        if (!cancelled) {
            // Cleared for each run, because an operation can run again after a pause and the
            // response, data, finish and failure events ignore everything while the flag is set.
            failedLocally_ = false;
            outputStream();  // made before the first chunk arrives
            // Held weakly by the callbacks, so a transfer does not keep the operation alive. Once
            // it is gone, data events do nothing, a redirect is not followed and server trust is
            // refused.
            std::weak_ptr<APURLConnectionOperation> weak =
                std::static_pointer_cast<APURLConnectionOperation>(shared_from_this());
            platform::HttpCallbacks cb;
            // Delivery on the network queue puts the events in one sequence with operationDidStart
            // and cancelConnection, which run there too.
            cb.deliveryQueue = networkRequestThread();
            cb.onResponse = [weak](const platform::HttpResponse& head) {
                if (auto self = weak.lock()) self->connectionDidReceiveResponse(head);
            };
            cb.onData = [weak](const std::uint8_t* data, std::size_t size) {
                if (auto self = weak.lock()) self->connectionDidReceiveData(data, size);
            };
            cb.onUploadProgress = [weak](std::int64_t sent, std::int64_t total, std::int64_t expected) {
                if (auto self = weak.lock()) self->connectionDidSendBodyData(sent, total, expected);
            };
            cb.onComplete = [weak](const platform::HttpResponse& response) {
                auto self = weak.lock();
                if (!self) return;
                // The transport error alone decides the path: a reply with status 404 and no
                // transport error goes to connectionDidFinishLoading and leaves error_ unset.
                if (response.errorCode == platform::HttpResponse::ErrorCode::None)
                    self->connectionDidFinishLoading(response);
                else
                    self->connectionDidFailWithError(errorFrom(response, self->request().url));
            };
            cb.onRedirect = [weak](const platform::HttpResponse& redirect,
                                   platform::HttpRequest next) -> std::optional<platform::HttpRequest> {
                auto self = weak.lock();
                if (!self) return std::nullopt;
                return self->connectionWillSendRequest(redirect, std::move(next));
            };
            cb.onServerTrust = [weak](const platform::ServerTrust& trust) {
                auto self = weak.lock();
                return self && self->connectionWillSendRequestForServerTrust(trust);
            };
            // Stored while the lock is held and this queue is busy, so no event can run before
            // connection_ is set.
            connection_ = platform::HttpClient::shared().start(httpRequestFrom(request_), std::move(cb));
        }
    }
    postNotification(kAPNetworkingOperationDidStartNotification, this);
    // With no connection there will be no completion event, and cancelConnection finishes the
    // operation only if it finds a connection, so the finish has to come from here.
    if (cancelled) {
        {
            std::lock_guard lock(lock_);
            error_ = cancellationError();
        }
        finish();
    }
}

APError APURLConnectionOperation::cancellationError() const {
    std::lock_guard lock(lock_);
    return makeURLError(URLErrorCode::Cancelled, "cancelled", request_.url);
}

// The move to Finished can be refused: a completion arriving after pause() finds Paused, which may
// not go to Finished, so nothing is posted or reported. A second call on a finished operation
// would pass the test and report again, which is why failLocally and connectionDidFailWithError
// check isFinished() first.
void APURLConnectionOperation::finish() {
    setState(Finished);
    if (!isFinished()) return;
    postNotification(kAPNetworkingOperationDidFinishNotification, this);
    reportFinished();
}

void APURLConnectionOperation::cancel() {
    {
        std::lock_guard lock(lock_);
        // Makes a second cancel, or one after the finish, a no-op without notices.
        if (isFinished() || isCancelled()) return;
        announce("isCancelled", false);
        Operation::cancel();
        announce("isCancelled", true);
    }
    auto self = std::static_pointer_cast<APURLConnectionOperation>(shared_from_this());
    // The teardown is queued rather than done here so that it cannot interleave with a connection
    // event. cancel() therefore returns before the operation has finished.
    networkRequestThread()->async([self] { self->cancelConnection(); });
}

// Ends a running connection with the cancellation error. Without a connection it just records the
// error, and the operation finishes when operationDidStart sees the cancelled flag.
// connectionWillSendRequest also calls this when a body cannot be sent again; the error is then
// the same, though isCancelled() stays as it was.
void APURLConnectionOperation::cancelConnection() {
    const APError error = cancellationError();
    std::shared_ptr<platform::HttpTask> connection;
    {
        std::lock_guard lock(lock_);
        if (isFinished()) return;
        error_ = error;
        connection = connection_;
    }
    if (connection) {
        connection->cancel();
        // Called directly instead of waiting for the client to report the cancellation; a report
        // that comes later finds the operation finished and is dropped.
        connectionDidFailWithError(error);
    }
}

void APURLConnectionOperation::stopConnection() {
    // Capturing a bare this is enough, since the work runs inline or under a sync call that waits
    // for it.
    auto work = [this] {
        std::shared_ptr<platform::HttpTask> connection;
        {
            std::lock_guard lock(lock_);
            connection = std::move(connection_);
        }
        if (connection) connection->cancel();
    };
    // A sync call to a serial queue from that queue itself would wait forever, so the work runs
    // inline there.
    if (platform::SerialQueue::currentLabel() == kNetworkQueueLabel) work();
    else networkRequestThread()->sync(work);
}

void APURLConnectionOperation::pause() {
    {
        std::lock_guard lock(lock_);
        if (isPaused() || isFinished() || isCancelled()) return;
    }
    const bool wasExecuting = isExecuting();
    // Stopped before the lock is taken: the network queue takes the lock too.
    if (wasExecuting) stopConnection();
    std::lock_guard lock(lock_);
    // Tested again because the transfer may have finished while stopConnection waited. In that
    // case no second finish notice goes out and the change to Paused below is refused. Otherwise
    // the notice balances the start notice of this run, as resuming posts a new one.
    if (isExecuting()) postNotification(kAPNetworkingOperationDidFinishNotification, this);
    setState(Paused);
}

// Launches a new HTTP request rather than continuing the old one. No Range header is added here;
// unless the request already carries one, the body comes again from the first byte and the output
// stream is truncated.
void APURLConnectionOperation::resume() {
    {
        std::lock_guard lock(lock_);
        if (!isPaused()) return;
        setState(Ready);
    }
    start();
}

void APURLConnectionOperation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(lock_);
    if (!block) {
        // The qualified call reaches the base setter directly; here and below, going through the
        // override would only take the detour of this method again.
        Operation::setCompletionBlock(nullptr);
        return;
    }
    std::weak_ptr<Operation> weak = weak_from_this();
    Operation::setCompletionBlock([block = std::move(block), weak] {
        block();
        // The operation lets go of the callback once it has run.
        if (auto self = weak.lock()) self->Operation::setCompletionBlock(nullptr);
    });
}

APURLRequest APURLConnectionOperation::request() const { return readLocked(request_); }

// A running connection keeps the request it was built from, but the response and finish events
// read request_ again for the Range and GET tests, so a change in mid-transfer alters how the
// reply is treated.
void APURLConnectionOperation::setRequest(APURLRequest request) { writeLocked(request_, std::move(request)); }

std::optional<APURLResponse> APURLConnectionOperation::response() const { return readLocked(response_); }

std::optional<APError> APURLConnectionOperation::error() { return readLocked(error_); }

std::optional<std::vector<std::uint8_t>> APURLConnectionOperation::responseData() const {
    // Filled by connectionDidFinishLoading from an in-memory stream; a run that fails does not
    // fill it.
    return readLocked(responseData_);
}

std::string APURLConnectionOperation::responseStringEncoding() {
    std::lock_guard lock(lock_);
    // Before a response exists the last line answers "utf-8" without storing it, so the charset
    // the response names can still win later. An unknown charset name is stored as "utf-8".
    if (responseStringEncoding_.empty() && response_) {
        auto name = response_->textEncodingName();
        responseStringEncoding_ = name && charsetKnown(*name) ? *name : "utf-8";
    }
    return responseStringEncoding_.empty() ? "utf-8" : responseStringEncoding_;
}

std::optional<std::string> APURLConnectionOperation::responseString() {
    std::lock_guard lock(lock_);
    // Nothing is cached until both the response and its data are there, so asking too early does
    // no harm to a later call.
    if (!responseString_ && response_ && responseData_) {
        const std::string encoding = responseStringEncoding();
        // A view into responseData_, not a copy: the lock must stay held until decoding is done.
        std::string_view bytes(reinterpret_cast<const char*>(responseData_->data()), responseData_->size());
        responseString_ = platform::decodeText(bytes, encoding);
    }
    return responseString_;
}

std::shared_ptr<APInputStream> APURLConnectionOperation::inputStream() const { return readLocked(request_.bodyStream); }

void APURLConnectionOperation::setInputStream(std::shared_ptr<APInputStream> stream) {
    std::lock_guard lock(lock_);
    announce("inputStream", false);
    APURLRequest copy = request_;
    // With a null stream, httpRequestFrom falls back to the request's body field.
    copy.bodyStream = std::move(stream);
    request_ = std::move(copy);
    announce("inputStream", true);
}

std::shared_ptr<APOutputStream> APURLConnectionOperation::outputStream() {
    std::lock_guard lock(lock_);
    // Made on demand, so the events can use the result without a null test. After
    // setOutputStream(nullptr) the next call makes a new memory stream.
    if (!outputStream_) outputStream_ = APOutputStream::toMemory();
    return outputStream_;
}

void APURLConnectionOperation::setOutputStream(std::shared_ptr<APOutputStream> stream) {
    std::lock_guard lock(lock_);
    // Without this return, setting the current stream again would close the very stream that is
    // kept.
    if (stream == outputStream_) return;
    announce("outputStream", false);
    if (outputStream_) outputStream_->close();
    outputStream_ = std::move(stream);
    announce("outputStream", true);
}

std::optional<APURLCredential> APURLConnectionOperation::credential() const { return readLocked(credential_); }

void APURLConnectionOperation::setCredential(std::optional<APURLCredential> credential) {
    writeLocked(credential_, std::move(credential));
}

nlohmann::json APURLConnectionOperation::userInfo() const { return readLocked(userInfo_); }

void APURLConnectionOperation::setUserInfo(nlohmann::json info) { writeLocked(userInfo_, std::move(info)); }

void APURLConnectionOperation::setUploadProgressBlock(ProgressBlock block) {
    // The progress blocks are looked up when an event reaches the main queue, so a replacement
    // also applies to events already waiting there.
    writeLocked(uploadProgress_, std::move(block));
}

void APURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block) {
    writeLocked(downloadProgress_, std::move(block));
}

void APURLConnectionOperation::setWillSendRequestForAuthenticationChallengeBlock(AuthenticationChallengeBlock block) {
    writeLocked(authenticationChallenge_, std::move(block));
}

void APURLConnectionOperation::setCacheResponseBlock(CacheResponseBlock block) {
    writeLocked(cacheResponse_, std::move(block));
}

void APURLConnectionOperation::setRedirectResponseBlock(RedirectResponseBlock block) {
    writeLocked(redirectResponse_, std::move(block));
}

void APURLConnectionOperation::setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
    std::lock_guard lock(lock_);
    // One background task at a time; a further call is ignored, its handler included, until expiry
    // has reset the identifier to 0.
    if (backgroundTaskIdentifier_ != 0) return;
    std::weak_ptr<APURLConnectionOperation> weak =
        std::static_pointer_cast<APURLConnectionOperation>(shared_from_this());
    backgroundTaskIdentifier_ = platform::UIApplication::shared().beginBackgroundTask([handler, weak] {
        if (handler) handler();
        auto self = weak.lock();
        // If the operation is gone, its destructor has already ended the task.
        if (!self) return;
        self->cancel();
        std::lock_guard lock(self->lock_);
        platform::UIApplication::shared().endBackgroundTask(self->backgroundTaskIdentifier_);
        // Reset so that the destructor does not end the task again and a new one can be
        // registered.
        self->backgroundTaskIdentifier_ = 0;
    });
}

std::uint64_t APURLConnectionOperation::backgroundTaskIdentifier() const {
    return readLocked(backgroundTaskIdentifier_);
}

std::string APURLConnectionOperation::description() const {
    std::lock_guard lock(lock_);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ", state: " + keyFromState(state_.load()) +
           ", cancelled: " + (isCancelled() ? "YES" : "NO") + " request: " + request_.description() +
           ", response: " + (response_ ? response_->description() : "(null)") + ">";
}

// Measures a file stream by its offset and a memory stream by its size. A stream that offers
// neither counts as 0, so a 206 reply is then accepted only if it starts at byte 0.
std::uint64_t APURLConnectionOperation::bytesHeld() {
    auto stream = outputStream();
    if (auto offset = stream->fileOffset()) return *offset;
    if (auto data = stream->dataWrittenToMemory()) return data->size();
    return 0;
}

// Prepares the stream for the body before any chunk arrives: keep what it holds for a matching
// partial reply, or empty it when the whole body is coming again. A mismatch is noted under the
// lock and acted on after it is released.
void APURLConnectionOperation::connectionDidReceiveResponse(const platform::HttpResponse& head) {
    std::optional<APError> failure;
    {
        std::lock_guard lock(lock_);
        if (failedLocally_) return;
        response_ = responseFrom(head, request_.url);
        // Encoding and text derived from an earlier response would be stale, so both are worked
        // out again on demand.
        responseStringEncoding_.clear();
        responseString_.reset();
        auto stream = outputStream();
        stream->open();
        if (request_.valueForHTTPHeaderField("Range")) {
            if (response_->statusCode == 206) {
                // Only the continuation of what is held may be appended.
                auto range = response_->valueForHTTPHeaderField("Content-Range");
                auto first = range ? contentRangeStart(*range) : std::nullopt;
                // With 500 bytes held, "bytes 500-999/1000" starts at 500 and is appended, while
                // "bytes 0-999/1000" starts at 0 and fails, since appending it would duplicate
                // data. A missing or unreadable Content-Range fails as well.
                if (!first || *first != bytesHeld())
                    failure = makeURLError(URLErrorCode::BadServerResponse,
                                           "the reply's byte range does not continue the bytes already received",
                                           request_.url);
            } else if (response_->statusCode == 200) {
                // The whole body again: it replaces what was kept.
                if (!stream->truncate())
                    failure = makeURLError(URLErrorCode::CannotWriteToFile, "the output stream could not start over",
                                           request_.url);
            }
        } else if (wroteBefore_ && !stream->truncate()) {
            // A run after a pause without a byte range receives the whole body
            // again: it replaces what the earlier run wrote.
            failure = makeURLError(URLErrorCode::CannotWriteToFile, "the output stream could not start over",
                                   request_.url);
        }
    }
    if (failure) failLocally(std::move(*failure));
}

void APURLConnectionOperation::failLocally(APError error) {
    std::shared_ptr<platform::HttpTask> connection;
    {
        std::lock_guard lock(lock_);
        if (failedLocally_ || isFinished()) return;
        // Set before the connection is cancelled, so that the cancellation the client may report
        // does not replace the real error stored below.
        failedLocally_ = true;
        error_ = std::move(error);
        connection = std::move(connection_);
        if (outputStream_) outputStream_->close();
    }
    if (connection) connection->cancel();
    finish();
}

void APURLConnectionOperation::connectionDidReceiveData(const std::uint8_t* data, std::size_t size) {
    std::int64_t expected = -1;
    bool written = false;
    {
        std::lock_guard lock(lock_);
        if (failedLocally_) return;
        auto stream = outputStream();
        // A short write counts as failure: if 300 of 1000 bytes are taken, the rest would leave a
        // gap in the output.
        written = stream->hasSpaceAvailable() && stream->write(data, size) == static_cast<std::int64_t>(size);
        // Set even if the write failed, because part of the chunk may have reached the stream and
        // a later run must then start it over.
        wroteBefore_ = true;
        // Stays -1 without a response. For a 206 reply this is the Content-Length of the part, not
        // the size of the whole resource.
        if (response_) expected = response_->expectedContentLength;
    }
    if (!written) {
        failLocally(makeURLError(URLErrorCode::CannotWriteToFile, "the output stream did not take the received bytes",
                                 request().url));
        return;
    }
    auto self = std::static_pointer_cast<APURLConnectionOperation>(shared_from_this());
    platform::postToMain([self, size, expected] {
        // Added up on the main queue just before reporting, so each report's total matches its
        // chunk: after 8192 bytes, a chunk of 4096 reports 12288.
        const std::int64_t total = self->totalBytesRead_ += static_cast<std::int64_t>(size);
        ProgressBlock progress;
        {
            std::lock_guard lock(self->lock_);
            // Copied under the lock but called without it, so a slow block does not hold up the
            // network queue, which needs the same lock for the next chunk.
            progress = self->downloadProgress_;
        }
        if (progress) progress(size, total, expected);
    });
}

void APURLConnectionOperation::connectionDidSendBodyData(std::int64_t sent, std::int64_t totalSent, std::int64_t expected) {
    auto self = std::static_pointer_cast<APURLConnectionOperation>(shared_from_this());
    platform::postToMain([self, sent, totalSent, expected] {
        ProgressBlock progress;
        {
            std::lock_guard lock(self->lock_);
            progress = self->uploadProgress_;
        }
        if (progress) progress(static_cast<std::uint64_t>(sent), totalSent, expected);
    });
}

void APURLConnectionOperation::connectionDidFinishLoading(const platform::HttpResponse& response) {
    std::optional<platform::CachedURLResponse> proposed;
    CacheResponseBlock cacheBlock;
    {
        std::lock_guard lock(lock_);
        if (failedLocally_) return;
        // Covers a completion that arrives without an earlier response event.
        if (!response_) response_ = responseFrom(response, request_.url);
        auto stream = outputStream();
        responseData_ = stream->dataWrittenToMemory();
        stream->close();
        connection_.reset();
        // Only a whole GET reply kept in memory is offered to the cache.
        if (request_.httpMethod == "GET" && response_->statusCode == 200 && responseData_) {
            platform::CachedURLResponse c;
            c.url = response_->url;
            c.statusCode = static_cast<int>(response_->statusCode);
            for (const auto& [k, v] : response_->headers) c.headers[k] = v;
            c.body = *responseData_;
            proposed = std::move(c);
        }
        cacheBlock = cacheResponse_;
    }
    if (proposed) {
        std::optional<platform::CachedURLResponse> answer;
        if (cacheBlock) answer = cacheBlock(*proposed);
        else if (!isCancelled()) answer = std::move(proposed);
        if (answer) platform::URLCache::shared().storeCachedResponse(*answer);
    }
    // Comes after the cache store, so whoever waits for the finish finds the reply already cached.
    finish();
}

// Reached from the client's failed completion and from cancelConnection; whichever comes first
// sets the error, and the other finds the operation finished.
void APURLConnectionOperation::connectionDidFailWithError(APError error) {
    {
        std::lock_guard lock(lock_);
        if (failedLocally_ || isFinished()) return;
        error_ = std::move(error);
        if (outputStream_) outputStream_->close();
        connection_.reset();
    }
    finish();
}

std::optional<platform::HttpRequest> APURLConnectionOperation::connectionWillSendRequest(
    const platform::HttpResponse& redirect, platform::HttpRequest next) {
    APURLRequest proposed;
    RedirectResponseBlock block;
    {
        std::lock_guard lock(lock_);
        // Works on a copy, so request_ keeps the original through all hops. If a POST has become a
        // GET, the second hop again compares the original POST with the client's GET and drops the
        // body again.
        proposed = request_;
        block = redirectResponse_;
    }
    proposed.url = next.url;
    if (proposed.httpMethod != next.method) {
        // The redirect turned the request into a GET without a body.
        proposed.httpMethod = next.method;
        proposed.body.clear();
        proposed.bodyStream.reset();
    } else if (proposed.bodyStream) {
        // The body goes out again: it needs a fresh stream.
        auto fresh = proposed.bodyStream->copy();
        // The body cannot be sent a second time, so the operation ends with the cancellation
        // error.
        if (!fresh) {
            cancelConnection();
            return std::nullopt;
        }
        proposed.bodyStream = std::move(fresh);
    }
    // Without a block the proposed request is followed as it is.
    std::optional<APURLRequest> answer = proposed;
    if (block) answer = block(proposed, responseFrom(redirect, proposed.url));
    if (!answer) return std::nullopt;
    // Taken after the block has run, because httpRequestFrom needs the lock for the credential.
    std::lock_guard lock(lock_);
    return httpRequestFrom(*answer);
}

bool APURLConnectionOperation::connectionWillSendRequestForServerTrust(const platform::ServerTrust& trust) {
    AuthenticationChallengeBlock block;
    {
        std::lock_guard lock(lock_);
        block = authenticationChallenge_;
    }
    // A block decides alone: the pinning mode is not consulted, and any answer but UseCredential
    // refuses the server.
    if (block) {
        APAuthenticationChallenge challenge;
        challenge.authenticationMethod = kAPAuthenticationMethodServerTrust;
        challenge.serverTrust = trust;
        return block(challenge) == APChallengeDisposition::UseCredential;
    }
    auto contains = [](const std::vector<std::vector<std::uint8_t>>& set, const std::vector<std::uint8_t>& item) {
        // Empty items never match, which keeps an unreadable pin file from accepting a certificate
        // without bytes.
        return !item.empty() && std::find(set.begin(), set.end(), item) != set.end();
    };
    switch (pinningMode_.load()) {
    case static_cast<std::int32_t>(APSSLPinningMode::None):
        // The one mode in which allowsInvalidSSLCertificate counts; the pinned modes refuse an
        // untrusted chain whatever it says.
        return allowsInvalidSSLCertificate_.load() || trust.trusted;
    case static_cast<std::int32_t>(APSSLPinningMode::Certificate): {
        // A pin counts only inside a chain that is valid for this host.
        if (!trust.trusted) return false;
        const auto pins = pinnedCertificates();
        // Any certificate of the chain may match byte for byte, so pinning an intermediate is
        // enough. With no pins in the bundle, this mode refuses every server.
        return std::any_of(trust.certificates.begin(), trust.certificates.end(),
                           [&](const auto& cert) { return contains(pins, cert); });
    }
    case static_cast<std::int32_t>(APSSLPinningMode::PublicKey): {
        if (!trust.trusted) return false;
        const auto pins = pinnedPublicKeys();
        // Comparing keys instead of whole certificates lets a renewed certificate pass as long as
        // it keeps its key.
        return std::any_of(trust.publicKeys.begin(), trust.publicKeys.end(),
                           [&](const auto& key) { return contains(pins, key); });
    }
    default: return false;  // not a supported mode
    }
}

}  // namespace alipay
