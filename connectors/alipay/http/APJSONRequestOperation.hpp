#pragma once
// The HTTP request operation the cashier gateway client makes for each
// exchange: it accepts the usual JSON and text types and hands the finished
// body, undecoded, to the caller from the shared concurrent queue
// "com.apnetworking.json-request.processing".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/alipay/http/APHTTPRequestOperation.hpp"

namespace alipay {

class APJSONRequestOperation : public APHTTPRequestOperation {
public:
    explicit APJSONRequestOperation(APURLRequest request);
    std::string className() const override { return "APJSONRequestOperation"; }

    static const APHTTPClass& jsonClass();
    const APHTTPClass& operationClass() const override { return jsonClass(); }

    using Bytes = std::optional<std::vector<std::uint8_t>>;
    using RequestSuccess = std::function<void(const APURLRequest&, const std::optional<APURLResponse>&, const Bytes&)>;
    using RequestFailure = std::function<void(const APURLRequest&, const std::optional<APURLResponse>&, const APError&,
                                              const Bytes&)>;
    // A new operation whose callbacks receive the request, the response and
    // the body bytes (and the error on failure). The caller queues it.
    static std::shared_ptr<APJSONRequestOperation> JSONRequestOperationWithRequest(APURLRequest request,
                                                                                   RequestSuccess success,
                                                                                   RequestFailure failure);

    // The body as received, once the operation has finished with a
    // non-empty body; none before or without one.
    Bytes responseJSON();

    // Errors go to `failure` on the failure queue; otherwise the body is read
    // on the processing queue and handed to `success` on the success queue.
    void setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure) override;

    static bool canProcessRequest(const APURLRequest& request);
    static std::shared_ptr<APJSONRequestOperation> initWithCoder(const platform::KeyedUnarchiver& coder);

    // The shared processing queue: runs tasks concurrently on background
    // threads; `isCurrent` tells whether the caller runs on it.
    static constexpr const char* kProcessingQueueLabel = "com.apnetworking.json-request.processing";
    static void processingQueueAsync(std::function<void()> task);
    static bool isOnProcessingQueue();

protected:
    std::shared_ptr<APURLConnectionOperation> makeOperation(const APURLRequest& request) const override;

private:
    Bytes responseJSON_;
};

}  // namespace alipay
