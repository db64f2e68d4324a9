#pragma once
// One HTTP exchange of the risk component as a queueable operation.
//
// States: -1 paused, 0 initial, 1 ready, 2 executing, 3 finished. Every valid
// change is announced to the key observers as will-change for the new
// state's key path, will-change for the old one, then did-change for the old
// and did-change for the new; an invalid change does nothing.
//
// Threads: `start` runs on the thread that starts the operation (an operation
// queue's thread) and keeps the operation's recursive lock until the transfer
// has ended. The HTTP client's worker and `cancel` only put events on the
// operation's event queue; the starting thread takes them off one by one and
// applies them (store the response, append bytes, finish; a cancel cancels
// the transfer and takes the failure path), so every callback effect and
// state change happens on the starting thread. A cancel ends the wait even
// though the client reports nothing more after it.
//
// Replies are inflated (the request asks for gzip or deflate) and kept whole
// up to kMaxReplyBytes; a longer reply is a transfer failure. Redirects are
// not followed: a 3xx arrives as the response, with its own body.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HttpClient.hpp"
#include "platform/KeyedStateOperation.hpp"
#include "platform/OperationQueue.hpp"

namespace apsec {

// The mutable request an operation sends.
struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    // Header names compare without regard to case; a name is held once.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::vector<std::uint8_t>> body;
    double timeoutInterval = 60;
    std::string caFile;  // extra trust anchor (tests); TLS is always verified

    std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
    // Replaces a header of the same name, else appends it.
    void setValue(const std::string& value, const std::string& name);
    void removeHTTPHeaderField(const std::string& name);
};

// The HTTP response as received (head only; the bytes are `responseData`).
struct HTTPURLResponse {
    std::string url;
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
    // The charset parameter of "Content-Type", unquoted; nothing when absent.
    std::optional<std::string> textEncodingName() const;
};

// A transfer error of the platform URL error domain.
struct URLError {
    static constexpr const char* kDomain = "NSURLErrorDomain";
    static constexpr long kCancelled = -999;
    std::string domain = kDomain;
    long code = 0;
    std::string description;
    std::string failingURL;
};

class DTURLRequestOperationMXXTIY : public platform::KeyedStateOperation {
public:
    enum State : std::int32_t { Paused = -1, Initial = 0, Ready = 1, Executing = 2, Finished = 3 };
    static constexpr std::size_t kMaxReplyBytes = 4u << 20;
    static constexpr std::size_t kGZipThreshold = 160;

    // Common set-up only (no request).
    DTURLRequestOperationMXXTIY();
    explicit DTURLRequestOperationMXXTIY(URLRequest request);
    ~DTURLRequestOperationMXXTIY() override;

    bool isConcurrent() const override { return true; }
    bool isReady() const override;
    bool isExecuting() const;
    bool isFinished() const override;
    std::int32_t state() const { return state_.load(); }

    void start() override;
    // Before `start`: no effect. Afterwards: carried to the starting thread.
    void cancel() override;
    void setState(std::int32_t state);
    void finish();


    // The reply text in the charset the response names (UTF-8 when it names
    // none), made on first read; nothing without a response and data, or when
    // the bytes do not decode.
    std::optional<std::string> responseString();

    // Read these once the operation has finished (or from its own thread).
    URLRequest& request() { return request_; }
    const std::optional<HTTPURLResponse>& response() const { return response_; }
    const std::optional<std::vector<std::uint8_t>>& responseData() const { return responseData_; }
    const std::optional<URLError>& error() const { return error_; }
    std::int64_t totalBytesRead() const { return totalBytesRead_; }
    std::thread::id subThread() const;

    bool networkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_; }
    void setNetworkActivityIndicatorVisible(bool on) { networkActivityIndicatorVisible_ = on; }
    bool requestBodyGZip() const { return requestBodyGZip_; }
    void setRequestBodyGZip(bool on) { requestBodyGZip_ = on; }

    // A queue for callers without one of their own.
    static platform::OperationQueue& defaultOperationQueue();

protected:
    virtual void startConnection();
    void cancelConnection();
    // Switch the application's network activity indicator on / off.
    virtual void didStart();
    virtual void didFinish();

    // Connection events, applied on the starting thread.
    void didReceiveResponse(HTTPURLResponse response);
    void didReceiveData(const std::vector<std::uint8_t>& data);
    void didFinishLoading();
    void didFailWithError(URLError error);

    // The "Cookie" header text for a URL, from the component's cookie store.
    virtual std::string cookieHeaderText(const std::string& url);
    // The gzip form of a request body (nothing when compression fails).
    virtual std::optional<std::vector<std::uint8_t>> compressRequestBody(const std::vector<std::uint8_t>& body);

    // For subclasses that put another reply in place of the received one.
    void setResponse(std::optional<HTTPURLResponse> response) { response_ = std::move(response); }
    void setResponseData(std::optional<std::vector<std::uint8_t>> data) { responseData_ = std::move(data); }
    void setError(std::optional<URLError> error) { error_ = std::move(error); }
    void clearResponseString();

    std::recursive_mutex lock_;  // "com.alipay.ADTF.network.operation.lock"

private:
    struct Event {
        enum class Kind { Response, Data, Finished, Failed, Cancel } kind;
        HTTPURLResponse response;
        std::vector<std::uint8_t> data;
        URLError error;
    };
    void post(Event event);
    void runEventLoop();
    void internalCancel();

    URLRequest request_;
    std::optional<HTTPURLResponse> response_;
    std::optional<std::vector<std::uint8_t>> responseData_;
    std::vector<std::uint8_t> outputStream_;  // reply bytes while the transfer runs
    bool outputOpen_ = false;
    std::optional<std::string> responseString_;
    std::optional<URLError> error_;
    std::int64_t totalBytesRead_ = 0;
    std::atomic<std::int32_t> state_{Initial};
    std::atomic<bool> networkActivityIndicatorVisible_{true};
    std::atomic<bool> requestBodyGZip_{false};

    mutable std::mutex threadMutex_;
    std::optional<std::thread::id> subThread_;

    std::shared_ptr<platform::HttpTask> connection_;
    // Events from the client's worker and from cancel, for the starting thread.
    struct Inbox {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Event> events;
    };
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    bool loopRunning_ = false;  // starting thread only
};

}  // namespace apsec
