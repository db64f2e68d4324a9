#pragma once
// The URL connection operation with HTTP rules: which status codes and
// content types count as success, the error describing an unacceptable
// response, a pause that resumes with a byte range, and success/failure
// callbacks on queues the caller chooses.
//
// The acceptable sets belong to a class: `APHTTPClass` names one and its
// parent. A replacement made for a class (the `add…` operations) is seen by
// that class and by every subclass that defines no set of its own.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "connectors/alipay/http/APURLConnectionOperation.hpp"

namespace alipay {

struct APHTTPClass {
    std::string name;
    const APHTTPClass* parent = nullptr;
    // The class's own answer for the content types; none means it asks its
    // parent (the root answers "every type").
    std::optional<std::set<std::string>> ownContentTypes;
    bool definesContentTypes = false;
};

// Where the callbacks run: a serial queue, or the main queue when none (or
// when the queue is gone).
using APCallbackQueue = std::weak_ptr<platform::SerialQueue>;

class APHTTPRequestOperation : public APURLConnectionOperation {
public:
    explicit APHTTPRequestOperation(APURLRequest request);
    std::string className() const override { return "APHTTPRequestOperation"; }

    static const APHTTPClass& httpClass();
    // The class this operation belongs to for the acceptable sets.
    virtual const APHTTPClass& operationClass() const { return httpClass(); }

    bool hasAcceptableStatusCode();
    bool hasAcceptableContentType();
    // The acceptance error (made once and kept), else the base's error.
    std::optional<APError> error() override;
    // ISO Latin-1 for a "text/…" reply that names no character set.
    std::string responseStringEncoding() override;
    // Sets "Range" (and "If-Range" from "ETag") to continue after the bytes
    // already received, then pauses. The headers are rewritten even when the
    // operation is paused, finished or cancelled.
    void pause() override;

    using SuccessBlock = std::function<void(const std::shared_ptr<APHTTPRequestOperation>&,
                                            const std::optional<std::vector<std::uint8_t>>&)>;
    using FailureBlock = std::function<void(const std::shared_ptr<APHTTPRequestOperation>&, const APError&)>;
    virtual void setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure);

    APCallbackQueue successCallbackQueue() const;
    void setSuccessCallbackQueue(APCallbackQueue queue);
    APCallbackQueue failureCallbackQueue() const;
    void setFailureCallbackQueue(APCallbackQueue queue);

    // Class operations.
    static std::set<long> acceptableStatusCodes(const APHTTPClass& cls);
    // None: every content type.
    static std::optional<std::set<std::string>> acceptableContentTypes(const APHTTPClass& cls);
    static void addAcceptableStatusCodes(const APHTTPClass& cls, const std::set<long>& codes);
    static void addAcceptableContentTypes(const APHTTPClass& cls, const std::set<std::string>& types);
    static bool canProcessRequest(const APHTTPClass& cls, const APURLRequest& request);
    // Drops every replacement (tests).
    static void resetAcceptableSets();

    // True when the type of a "Content-Type" value (up to its "/", blanks
    // skipped) is "text".
    static bool declaresTextType(const std::string& contentType);

    // The codes as runs: "200-299", "200,204,300-302".
    static std::string describeStatusCodes(const std::set<long>& codes);

    static std::shared_ptr<APHTTPRequestOperation> initWithCoder(const platform::KeyedUnarchiver& coder);

protected:
    std::shared_ptr<APURLConnectionOperation> makeOperation(const APURLRequest& request) const override;
    // Runs `task` on `queue`, or on the main queue.
    static void runOn(const APCallbackQueue& queue, std::function<void()> task);
    long statusForAcceptance();

private:
    std::optional<APError> HTTPError_;
    APCallbackQueue successCallbackQueue_;
    APCallbackQueue failureCallbackQueue_;
};

}  // namespace alipay
