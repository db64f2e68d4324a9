/*
 * Judges a response against sets of status codes and content types, and turns the verdict into an
 * error or a success callback. The sets are resolved per class by walking parent links, with
 * replacements kept in one process-wide table behind its own mutex. error() combines both checks,
 * and the completion block asks it which callback to queue. Methods holding lock_ may take the
 * table's mutex, while the table functions never take lock_, which keeps the lock order one way.
 */
#include "connectors/alipay/http/APHTTPRequestOperation.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace alipay {

namespace {

// Entries are keyed by the address of the class object, not by its name, so that object must
// outlive its entries. One mutex guards both maps.
struct Replacements {
    std::mutex mutex;
    std::map<const APHTTPClass*, std::set<long>> statusCodes;
    std::map<const APHTTPClass*, std::set<std::string>> contentTypes;
};

Replacements& replacements() {
    static Replacements r;
    return r;
}

std::set<long> defaultStatusCodes() {
    std::set<long> codes;
    for (long c = 200; c < 300; ++c) codes.insert(c);
    return codes;
}

std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The printed form of a set of texts: "{(\n    a,\n    b\n)}".
std::string describeTypes(const std::optional<std::set<std::string>>& types) {
    if (!types) return "(null)";
    std::string out = "{(";
    // The set is sorted, so application/json prints before text/html however they were added. An
    // empty set gives just the brackets.
    bool first = true;
    for (const auto& t : *types) {
        out += first ? "\n    " : ",\n    ";
        out += t;
        first = false;
    }
    return out + "\n)}";
}

// Lookups walk from the class up to the root; call with the mutex held.
std::set<long> statusCodesLocked(Replacements& r, const APHTTPClass& cls) {
    // The nearest replacement wins whole; nothing is merged with a parent's set here. Without any
    // replacement the answer is 200 to 299.
    for (const APHTTPClass* c = &cls; c; c = c->parent) {
        auto it = r.statusCodes.find(c);
        if (it != r.statusCodes.end()) return it->second;
    }
    return defaultStatusCodes();
}

std::optional<std::set<std::string>> contentTypesLocked(Replacements& r, const APHTTPClass& cls) {
    for (const APHTTPClass* c = &cls; c; c = c->parent) {
        // A replacement is looked up before the class's own set, because it was built from that
        // set and already includes it.
        auto it = r.contentTypes.find(c);
        if (it != r.contentTypes.end()) return it->second;
        // The flag ends the walk, not the optional, because none is itself an answer: every type.
        // A class that defines a set therefore hides its parent's replacements.
        if (c->definesContentTypes) return c->ownContentTypes;
    }
    return std::nullopt;
}

}  // namespace

APHTTPRequestOperation::APHTTPRequestOperation(APURLRequest request) : APURLConnectionOperation(std::move(request)) {}

const APHTTPClass& APHTTPRequestOperation::httpClass() {
    // The root defines its content types as none, so the walk stops here and every type passes.
    // The object's address serves as its identity, so it must stay a single static.
    static const APHTTPClass cls{"APHTTPRequestOperation", nullptr, std::nullopt, true};
    return cls;
}

std::set<long> APHTTPRequestOperation::acceptableStatusCodes(const APHTTPClass& cls) {
    auto& r = replacements();
    std::lock_guard lock(r.mutex);
    return statusCodesLocked(r, cls);
}

std::optional<std::set<std::string>> APHTTPRequestOperation::acceptableContentTypes(const APHTTPClass& cls) {
    auto& r = replacements();
    std::lock_guard lock(r.mutex);
    return contentTypesLocked(r, cls);
}

void APHTTPRequestOperation::addAcceptableStatusCodes(const APHTTPClass& cls, const std::set<long>& codes) {
    auto& r = replacements();
    std::lock_guard lock(r.mutex);
    // Stores the inherited set plus the new codes: adding 304 to an untouched class gives 200-299
    // and 304. Later additions to a parent then no longer reach this class. The public lookup
    // would lock the mutex a second time, which std::mutex does not allow.
    auto merged = statusCodesLocked(r, cls);
    merged.insert(codes.begin(), codes.end());
    r.statusCodes[&cls] = std::move(merged);
}

void APHTTPRequestOperation::addAcceptableContentTypes(const APHTTPClass& cls, const std::set<std::string>& types) {
    auto& r = replacements();
    std::lock_guard lock(r.mutex);
    // A class that accepted every type accepts only the added ones afterwards.
    auto merged = contentTypesLocked(r, cls).value_or(std::set<std::string>{});
    merged.insert(types.begin(), types.end());
    r.contentTypes[&cls] = std::move(merged);
}

void APHTTPRequestOperation::resetAcceptableSets() {
    auto& r = replacements();
    std::lock_guard lock(r.mutex);
    r.statusCodes.clear();
    r.contentTypes.clear();
}

// The root takes any request; another class needs an Accept item equal to one of its types. For
// "text/html;q=0.9, application/json" the items compared are text/html and application/json, since
// parameters and blanks are cut off first.
bool APHTTPRequestOperation::canProcessRequest(const APHTTPClass& cls, const APURLRequest& request) {
    if (&cls == &httpClass()) return true;
    auto accept = request.valueForHTTPHeaderField("Accept");
    if (!accept) return false;
    auto acceptable = acceptableContentTypes(cls);
    if (!acceptable) return false;
    std::size_t start = 0;
    while (start <= accept->size()) {
        std::size_t comma = accept->find(',', start);
        std::string item = accept->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        item = trimmed(item.substr(0, item.find(';')));
        if (!item.empty() && acceptable->count(item)) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

std::string APHTTPRequestOperation::describeStatusCodes(const std::set<long>& codes) {
    std::string out;
    for (auto it = codes.begin(); it != codes.end();) {
        long first = *it, last = *it;
        auto next = std::next(it);
        // Extends the run while codes are consecutive: from 300, with 301 and 302 present, last
        // becomes 302 and next points past it, where the following run starts.
        while (next != codes.end() && *next == last + 1) {
            last = *next;
            ++next;
        }
        if (!out.empty()) out += ",";
        out += first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
        it = next;
    }
    return out;
}

// A response that is not HTTP has no status and counts as 200, which is in every class's set
// because additions only widen the default.
long APHTTPRequestOperation::statusForAcceptance() {
    auto r = response();
    return r && r->isHTTP ? r->statusCode : 200;
}

bool APHTTPRequestOperation::hasAcceptableStatusCode() {
    if (!response()) return false;
    auto codes = acceptableStatusCodes(operationClass());
    return codes.count(statusForAcceptance()) > 0;
}

bool APHTTPRequestOperation::hasAcceptableContentType() {
    auto r = response();
    if (!r) return false;
    auto types = acceptableContentTypes(operationClass());
    if (!types) return true;
    // A response without a MIME type is matched as application/octet-stream, so it passes only
    // where that type is in the set.
    return types->count(r->mimeType().value_or("application/octet-stream")) > 0;
}

std::optional<APError> APHTTPRequestOperation::error() {
    std::lock_guard lock(lock_);
    auto r = response();
    if (!HTTPError_ && r) {
        const bool statusOK = hasAcceptableStatusCode();
        const bool typeOK = hasAcceptableContentType();
        if (!(statusOK && typeOK)) {
            APError e;
            e.domain = kAPNetworkingErrorDomain;
            const APURLRequest req = request();
            e.userInfo[kNSLocalizedRecoverySuggestionErrorKey] = responseString().value_or("");
            e.userInfo[kNSURLErrorFailingURLErrorKey] = req.url;
            e.failingRequest = req;
            e.failingResponse = r;
            auto data = responseData();
            bool made = false;
            // The status is tested first, so under the default set a 404 with a wrong type reports
            // "Expected status code in (200-299), got 404".
            if (!statusOK) {
                e.code = static_cast<long>(URLErrorCode::BadServerResponse);
                e.localizedDescription = "Expected status code in (" +
                                         describeStatusCodes(acceptableStatusCodes(operationClass())) + "), got " +
                                         std::to_string(statusForAcceptance());
                made = true;
            } else if (data && !data->empty()) {
                // Needs a non-empty body: a wrong type without any bytes makes no error here, and
                // the base's answer is returned instead.
                e.code = -1016;
                e.localizedDescription = "Expected content type " +
                                         describeTypes(acceptableContentTypes(operationClass())) + ", got " +
                                         r->mimeType().value_or("(null)");
                made = true;
            }
            if (made) HTTPError_ = std::move(e);
        }
    }
    if (HTTPError_) return HTTPError_;
    return APURLConnectionOperation::error();
}

std::string APHTTPRequestOperation::responseStringEncoding() {
    std::lock_guard lock(lock_);
    auto r = response();
    if (r && !r->textEncodingName() && responseData() && !r->headers.empty()) {
        if (declaresTextType(r->valueForHTTPHeaderField("Content-Type").value_or(""))) return "iso-8859-1";
    }
    return APURLConnectionOperation::responseStringEncoding();
}

bool APHTTPRequestOperation::declaresTextType(const std::string& contentType) {
    std::string type;
    for (char c : contentType) {
        if (c == '/') break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        type += c;
    }
    return type == "text";
}

void APHTTPRequestOperation::pause() {
    // The connection stops first, so the count below is what the stream keeps.
    if (isExecuting()) stopConnection();
    {
        // The lock makes reading the byte count and rewriting the request one step, and is
        // released before the base's pause runs. With 1024 bytes held the range is "bytes=1024-".
        // If-Range asks for that range only while the entity still matches the ETag, and for the
        // whole entity otherwise.
        std::lock_guard lock(lock_);
        const std::uint64_t held = bytesHeld();
        APURLRequest copy = request();
        if (auto r = response())
            if (auto etag = r->valueForHTTPHeaderField("ETag")) copy.setValue(*etag, "If-Range");
        copy.setValue("bytes=" + std::to_string(held) + "-", "Range");
        setRequest(std::move(copy));
    }
    APURLConnectionOperation::pause();
}

void APHTTPRequestOperation::runOn(const APCallbackQueue& queue, std::function<void()> task) {
    if (auto q = queue.lock()) q->async(std::move(task));
    else platform::postToMain(std::move(task));
}

void APHTTPRequestOperation::setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure) {
    // Weak because the operation keeps this block, and a strong pointer would form a cycle.
    // shared_from_this needs an operation already owned by a shared_ptr, so this cannot be called
    // from a constructor.
    std::weak_ptr<APHTTPRequestOperation> weak = std::static_pointer_cast<APHTTPRequestOperation>(shared_from_this());
    setCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto error = self->error()) {
            // The queued task holds self strongly, so the operation lives until the callback has
            // run.
            if (failure) runOn(self->failureCallbackQueue(), [self, failure, error = *error] { failure(self, error); });
        } else if (success) {
            runOn(self->successCallbackQueue(), [self, success, data = self->responseData()] { success(self, data); });
        }
    });
}

APCallbackQueue APHTTPRequestOperation::successCallbackQueue() const { return readLocked(successCallbackQueue_); }

void APHTTPRequestOperation::setSuccessCallbackQueue(APCallbackQueue queue) {
    writeLocked(successCallbackQueue_, std::move(queue));
}

APCallbackQueue APHTTPRequestOperation::failureCallbackQueue() const { return readLocked(failureCallbackQueue_); }

void APHTTPRequestOperation::setFailureCallbackQueue(APCallbackQueue queue) {
    writeLocked(failureCallbackQueue_, std::move(queue));
}

std::shared_ptr<APURLConnectionOperation> APHTTPRequestOperation::makeOperation(const APURLRequest& request) const {
    return std::make_shared<APHTTPRequestOperation>(request);
}

std::shared_ptr<APHTTPRequestOperation> APHTTPRequestOperation::initWithCoder(const platform::KeyedUnarchiver& coder) {
    return decodedOperation<APHTTPRequestOperation>(coder);
}

}  // namespace alipay
