#pragma once
// The risk component's one entry for remote calls, with the configurations
// that give each call its gateway, the interceptors that see every
// synchronous call, the per-thread call context, an asynchronous runner and
// the component's exception.
//
// Configuration choice for an operation type: the configuration stored under
// that type, else the calling thread's own (used once, then cleared), else
// the global one. The client names no gateway: a call goes to the
// `gatewayURL` of the configuration chosen for it.
//
// Synchronous calls block a background thread until their operation has
// finished; on the main thread they are refused (logged, nothing sent). The
// request queue runs at most 10 operations at once. An exception raised by
// an interceptor reaches the caller of executeMethod / executeOperation.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "APSecSecuritySDK/Sources/rpc/DTRpcOperationMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcRaisedException.hpp"
#include "platform/OperationQueue.hpp"

namespace apsec {

struct DTRpcConfigMXXTIY {
    std::optional<std::string> gatewayURL;
    bool networkActivityIndicatorVisible = true;
    bool requestGZip = false;
    std::string operationType;  // non-empty: the configuration of that operation type
    double timeout = 10.0;
    RpcDictionary userInfo;

    std::shared_ptr<DTRpcConfigMXXTIY> copy() const { return std::make_shared<DTRpcConfigMXXTIY>(*this); }
};
using DTRpcConfigRef = std::shared_ptr<DTRpcConfigMXXTIY>;

class DTRpcConfigManagerMXXTIY {
public:
    enum Scope : int { Global = 0, Thread = 1 };

    DTRpcConfigManagerMXXTIY();
    DTRpcConfigRef globalConfig() const;
    // 0: the global configuration; 1: the calling thread's; others: none.
    DTRpcConfigRef configForScope(int scope) const;
    // A configuration naming an operation type is stored for that type
    // whatever the scope. A null configuration clears the thread's and is
    // ignored for the global scope, which always holds one.
    void setConfig(DTRpcConfigRef config, int scope);
    DTRpcConfigRef preferredConfig(const std::string& operationType = "");

private:
    mutable std::mutex monitor_;
    DTRpcConfigRef globalConfig_;
    std::unordered_map<std::string, DTRpcConfigRef> operationTypeConfigs_;
};

class DTRpcExceptionMXXTIY : public RpcRaisedException {
public:
    DTRpcExceptionMXXTIY(std::string name, std::string reason, RpcDictionary userInfo, long code)
        : RpcRaisedException(std::move(name), std::move(reason)), userInfo_(std::move(userInfo)), code_(code) {}
    // A missing reason becomes "发生未知错误".
    static DTRpcExceptionMXXTIY exceptionWithName(const std::string& name, const std::optional<std::string>& reason,
                                                 RpcDictionary userInfo, long code);
    // Throws a "DTRpcException" with the code and the message as reason.
    [[noreturn]] static void raise(long code, const std::string& message, RpcDictionary userInfo = {});

    long code() const { return code_; }
    const RpcDictionary& userInfo() const { return userInfo_; }

private:
    RpcDictionary userInfo_;
    long code_;
};

// Sees every synchronous call before and after it runs; each returns the
// operation the call goes on with.
class DTRpcInterceptor {
public:
    virtual ~DTRpcInterceptor() = default;
    virtual std::shared_ptr<DTRpcOperationMXXTIY> beforeRpcOperation(std::shared_ptr<DTRpcOperationMXXTIY> op) {
        return op;
    }
    virtual std::shared_ptr<DTRpcOperationMXXTIY> afterRpcOperation(std::shared_ptr<DTRpcOperationMXXTIY> op) {
        return op;
    }
    virtual void handleException(const DTRpcExceptionMXXTIY&) {}
};

// Per-thread values of a call.
class DTRpcContextMXXTIY {
public:
    // Extra request headers for the thread's next synchronous call (kept only
    // when a dictionary).
    static void setRpcHeader(const RpcValue& header);
    static RpcValue getRpcHeader();
    static void removeRpcHeader();
    static void setRpcRespHeader(const RpcValue& header);
    // Returns the stored value, removing it when it is a dictionary.
    static RpcValue getRpcRespHeader();
    static void removeRpcRespHeader();
    static void setForegroundRPC(bool foreground);
    // The stored flag, removed as it is read; true when none is stored.
    static bool isForegroundRPC();
    static void setShouldShowFlow(bool on);
    static bool shouldShowFlow();
};

class DTRpcClientMXXTIY {
public:
    static constexpr int kMaxConcurrentRequests = 10;
    using Completion = std::function<void(const RpcValue& result, const std::optional<DTRpcError>& error)>;

    // The shared client; its global configuration compresses request bodies.
    static DTRpcClientMXXTIY& defaultClient();
    DTRpcClientMXXTIY();

    void addInterceptor(std::shared_ptr<DTRpcInterceptor> interceptor);
    std::vector<std::shared_ptr<DTRpcInterceptor>> interceptors() const;

    // Synchronous call from a background thread: the decoded result, or nil
    // (the failure stays on the operation).
    RpcValue executeMethod(const DTRpcMethodMXXTIY& method, const std::optional<RpcArray>& params);
    RpcValue executeOperation(std::shared_ptr<DTRpcOperationMXXTIY> operation);
    // Queues the call and returns its operation; `completion` gets the result
    // and error on the main thread.
    std::shared_ptr<DTRpcOperationMXXTIY> executeMethodAsync(const DTRpcMethodMXXTIY& method,
                                                             const std::optional<RpcArray>& params,
                                                             Completion completion);
    void cancelAllOperationsInThread(std::thread::id thread);

    DTRpcConfigManagerMXXTIY& configManager() { return configManager_; }
    DTRpcConfigRef configForScope(int scope) const { return configManager_.configForScope(scope); }
    void setConfig(DTRpcConfigRef config, int scope) { configManager_.setConfig(std::move(config), scope); }
    DTRpcConfigRef preferredConfig(const std::string& operationType = "") {
        return configManager_.preferredConfig(operationType);
    }
    platform::OperationQueue& requestQueue() { return requestQueue_; }

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<DTRpcInterceptor>> interceptors_;
    DTRpcConfigManagerMXXTIY configManager_;
    platform::OperationQueue requestQueue_{kMaxConcurrentRequests};
};

// Runs a task on a background queue and its completion on the main
// thread.
class DTRpcAsyncCallerMXXTIY : public std::enable_shared_from_this<DTRpcAsyncCallerMXXTIY> {
public:
    using Block = std::function<void()>;
    virtual ~DTRpcAsyncCallerMXXTIY() = default;

    static std::shared_ptr<DTRpcAsyncCallerMXXTIY> callAsyncBlock(Block block, Block completion);
    void startAsyncBlock(Block block, Block completion);
    // Before the completion: marks the caller cancelled and cancels the
    // default client's operations made on the work's thread.
    void cancel();
    // Hands an RPC exception to the default client's interceptors.
    void handleException(const std::exception& e);

    bool cancelled() const { return cancelled_; }
    bool finished() const { return finished_; }
    std::thread::id asyncThread() const;

protected:
    virtual void beforeCompleteAction() {}
    virtual void afterCompleteAction() {}

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex threadMutex_;
    std::thread::id asyncThread_;
};

}  // namespace apsec
