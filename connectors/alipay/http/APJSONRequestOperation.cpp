/*
 * Adds JSON rules to the HTTP operation: its own set of content types, a cached copy of the
 * finished body, and a completion path with an extra step on a background thread. An operation
 * that completes without an error goes from the completion block to the processing queue, where
 * the body is read, and then to the success queue. Failures skip the processing step when the
 * error is already known.
 */
#include "connectors/alipay/http/APJSONRequestOperation.hpp"

#include "platform/MainLoop.hpp"

namespace alipay {

namespace {
// One flag per thread, so tasks running at the same time do not affect each other's answer.
thread_local bool onProcessingQueue = false;
}

APJSONRequestOperation::APJSONRequestOperation(APURLRequest request) : APHTTPRequestOperation(std::move(request)) {}

const APHTTPClass& APJSONRequestOperation::jsonClass() {
    // Because the class defines its own types, content types added to the root do not reach it.
    // Status codes added to the root do, until this class gets a replacement of its own.
    static const APHTTPClass cls{"APJSONRequestOperation", &APHTTPRequestOperation::httpClass(),
                                 std::set<std::string>{"application/json", "text/json", "text/javascript", "text/html",
                                                       "application/octet-stream", "text/plain"},
                                 true};
    return cls;
}

void APJSONRequestOperation::processingQueueAsync(std::function<void()> task) {
    platform::MainLoop::shared().runInBackground([task = std::move(task)] {
        onProcessingQueue = true;
        task();
        // Cleared so that later work on the same thread is not taken for a processing task.
        onProcessingQueue = false;
    });
}

bool APJSONRequestOperation::isOnProcessingQueue() { return onProcessingQueue; }

APJSONRequestOperation::Bytes APJSONRequestOperation::responseJSON() {
    std::lock_guard lock(lock_);
    // Nothing is cached before the finish, so an early call cannot freeze a partial body.
    if (!responseJSON_ && isFinished()) {
        auto data = responseData();
        if (data && !data->empty()) responseJSON_ = std::move(data);
    }
    return responseJSON_;
}

void APJSONRequestOperation::setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure) {
    std::weak_ptr<APJSONRequestOperation> weak = std::static_pointer_cast<APJSONRequestOperation>(shared_from_this());
    setCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto error = self->error()) {
            if (failure) runOn(self->failureCallbackQueue(), [self, failure, error = *error] { failure(self, error); });
            return;
        }
        processingQueueAsync([self, success, failure] {
            Bytes body = self->responseJSON();
            // Asked again because the task runs later than the first check, and the operation's
            // error may have changed by then.
            if (auto error = self->error()) {
                if (failure) runOn(self->failureCallbackQueue(), [self, failure, error = *error] { failure(self, error); });
            } else if (success) {
                runOn(self->successCallbackQueue(), [self, success, body] { success(self, body); });
            }
        });
    });
}

std::shared_ptr<APJSONRequestOperation> APJSONRequestOperation::JSONRequestOperationWithRequest(APURLRequest request,
                                                                                             RequestSuccess success,
                                                                                             RequestFailure failure) {
    auto op = std::make_shared<APJSONRequestOperation>(std::move(request));
    SuccessBlock onSuccess;
    // An empty callback must stay an empty block: wrapped in a lambda it would pass the completion
    // block's test and throw std::bad_function_call when called.
    if (success)
        onSuccess = [success](const std::shared_ptr<APHTTPRequestOperation>& o, const Bytes& body) {
            success(o->request(), o->response(), body);
        };
    FailureBlock onFailure;
    if (failure)
        onFailure = [failure](const std::shared_ptr<APHTTPRequestOperation>& o, const APError& error) {
            auto json = std::static_pointer_cast<APJSONRequestOperation>(o);
            failure(o->request(), o->response(), error, json->responseJSON());
        };
    op->setCompletionBlockWithSuccess(std::move(onSuccess), std::move(onFailure));
    return op;
}

bool APJSONRequestOperation::canProcessRequest(const APURLRequest& request) {
    const std::string path = request.path();
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/a/pay.json" the last part is "pay.json" and the text after its dot matches. A part
    // that is only ".json" has its dot at 0 and, like a path ending in a slash, is left to the
    // Accept header check.
    const auto dot = last.rfind('.');
    if (dot != std::string::npos && dot > 0 && last.substr(dot + 1) == "json") return true;
    return APHTTPRequestOperation::canProcessRequest(jsonClass(), request);
}

std::shared_ptr<APURLConnectionOperation> APJSONRequestOperation::makeOperation(const APURLRequest& request) const {
    return std::make_shared<APJSONRequestOperation>(request);
}

std::shared_ptr<APJSONRequestOperation> APJSONRequestOperation::initWithCoder(const platform::KeyedUnarchiver& coder) {
    return decodedOperation<APJSONRequestOperation>(coder);
}

}  // namespace alipay
