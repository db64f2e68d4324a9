/*
 * Runs remote calls, either blocking the calling thread or reporting to a completion on the main
 * thread. Each call picks a configuration, builds an operation and puts it on the request queue. A
 * blocking call also takes the request header waiting in the thread's dictionary and leads the
 * operation through the interceptors before and after it runs; an asynchronous call does neither.
 * The runner at the end executes a block off the caller's path and remembers its thread, so that
 * cancel can reach the operations created there and failures can go to the interceptors.
 */
#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"

#include <chrono>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "platform/MainLoop.hpp"

namespace apsec {

namespace {

// The calling thread's configuration and call context.
thread_local DTRpcConfigRef localRpcConfig;
// Holds the headers and the foreground flag under the keys below. A value set on one thread is
// invisible to others, so it must be set on the thread that makes the call.
thread_local RpcDictionary threadDictionary;
// Shared by all threads, unlike the two variables above, and therefore atomic.
std::atomic<bool> showFlow{false};

constexpr const char* kRpcHeader = "rpc-header";
constexpr const char* kRpcRespHeader = "rpc-reponse-header";
constexpr const char* kForegroundRpc = "is_foreground_rpc";

// A missing key reads as nil, and find is used so that reading does not create an entry.
RpcValue threadValue(const char* key) {
    auto it = threadDictionary.find(key);
    return it == threadDictionary.end() ? RpcValue() : it->second;
}

// Strings are taken as they are and numbers as their description; other kinds are dropped.
// {"a":"x","b":5,"c":null} gives a: x and b: 5, and a value that is no dictionary gives no
// headers.
RpcHeaders headersFrom(const RpcValue& value) {
    RpcHeaders headers;
    if (const RpcDictionary* d = value.asDictionary())
        for (const auto& [name, v] : *d) {
            if (const auto* s = v.asString()) headers[name] = *s;
            else if (const auto* n = v.asNumber()) headers[name] = n->description();
        }
    return headers;
}

// Seconds since 1 January 2001, the platform's absolute time.
double absoluteTimeNow() {
    using namespace std::chrono;
    // From 1970 to 2001 there are 11323 days of 86400 seconds, which makes 978307200.
    return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}

}  // namespace

// --- configurations ----------------------------------------------------------

DTRpcConfigManagerMXXTIY::DTRpcConfigManagerMXXTIY() : globalConfig_(std::make_shared<DTRpcConfigMXXTIY>()) {}

DTRpcConfigRef DTRpcConfigManagerMXXTIY::globalConfig() const {
    std::lock_guard lock(monitor_);
    return globalConfig_;
}

DTRpcConfigRef DTRpcConfigManagerMXXTIY::configForScope(int scope) const {
    if (scope == Global) return globalConfig();
    // Reading the thread's configuration here leaves it pending, while preferredConfig uses it up.
    // It is null when none is set.
    if (scope == Thread) return localRpcConfig;
    return nullptr;
}

void DTRpcConfigManagerMXXTIY::setConfig(DTRpcConfigRef config, int scope) {
    // A configuration that names an operation type is filed under that type whatever the scope
    // says, replacing an earlier one for the same type.
    if (config && !config->operationType.empty()) {
        std::lock_guard lock(monitor_);
        operationTypeConfigs_[config->operationType] = std::move(config);
        return;
    }
    if (scope == Global) {
        if (!config) return;  // every call falls back on the global one: it is never taken away
        std::lock_guard lock(monitor_);
        globalConfig_ = std::move(config);
    } else if (scope == Thread) {
        // Null is accepted here and clears the thread's pending configuration.
        localRpcConfig = std::move(config);
    }
}

DTRpcConfigRef DTRpcConfigManagerMXXTIY::preferredConfig(const std::string& operationType) {
    if (!operationType.empty()) {
        std::lock_guard lock(monitor_);
        auto it = operationTypeConfigs_.find(operationType);
        // Returning here leaves the thread's configuration untouched, so it stays pending for a
        // later call without a configuration of its own type.
        if (it != operationTypeConfigs_.end() && it->second) return it->second;
    }
    if (localRpcConfig) {
        // The thread's configuration serves one call: moving it out makes the next call on this
        // thread fall through to the global one.
        DTRpcConfigRef once = std::move(localRpcConfig);
        localRpcConfig.reset();
        return once;
    }
    return globalConfig();
}

// --- exception ---------------------------------------------------------------

DTRpcExceptionMXXTIY DTRpcExceptionMXXTIY::exceptionWithName(const std::string& name,
                                                             const std::optional<std::string>& reason,
                                                             RpcDictionary userInfo, long code) {
    // The default text applies to a missing reason only; an empty string is kept. raise always
    // supplies a message, so it never gets the default.
    return DTRpcExceptionMXXTIY(name, reason.value_or("发生未知错误"), std::move(userInfo), code);
}

void DTRpcExceptionMXXTIY::raise(long code, const std::string& message, RpcDictionary userInfo) {
    throw exceptionWithName("DTRpcException", message, std::move(userInfo), code);
}

// --- context -----------------------------------------------------------------

void DTRpcContextMXXTIY::setRpcHeader(const RpcValue& header) {
    // Any other kind is ignored and an earlier header stays; clearing takes removeRpcHeader.
    if (header.isDictionary()) threadDictionary[kRpcHeader] = header;
}
RpcValue DTRpcContextMXXTIY::getRpcHeader() { return threadValue(kRpcHeader); }
void DTRpcContextMXXTIY::removeRpcHeader() { threadDictionary.erase(kRpcHeader); }

void DTRpcContextMXXTIY::setRpcRespHeader(const RpcValue& header) {
    if (header.isDictionary()) threadDictionary[kRpcRespHeader] = header;
}
RpcValue DTRpcContextMXXTIY::getRpcRespHeader() {
    RpcValue value = threadValue(kRpcRespHeader);
    // Reading uses the response header up, so a second read gives nil. getRpcHeader, by contrast,
    // leaves its entry in place.
    if (value.isDictionary()) threadDictionary.erase(kRpcRespHeader);
    return value;
}
void DTRpcContextMXXTIY::removeRpcRespHeader() { threadDictionary.erase(kRpcRespHeader); }

void DTRpcContextMXXTIY::setForegroundRPC(bool foreground) {
    threadDictionary[kForegroundRpc] = RpcValue::boolean(foreground);
}
bool DTRpcContextMXXTIY::isForegroundRPC() {
    RpcValue value = threadValue(kForegroundRpc);
    // The flag answers one query and is then forgotten. After setForegroundRPC(false) the first
    // query gives false and the next gives true, the default.
    threadDictionary.erase(kForegroundRpc);
    const RpcNumber* n = value.asNumber();
    return n ? n->boolValue() : true;
}
void DTRpcContextMXXTIY::setShouldShowFlow(bool on) { showFlow = on; }
bool DTRpcContextMXXTIY::shouldShowFlow() { return showFlow; }

// --- client ------------------------------------------------------------------

DTRpcClientMXXTIY& DTRpcClientMXXTIY::defaultClient() {
    static DTRpcClientMXXTIY* client = [] {
        auto* c = new DTRpcClientMXXTIY();
        // This changes the manager's own global configuration through the shared pointer. If
        // setConfig later replaces that object, the replacement's own requestGZip counts.
        c->configManager_.globalConfig()->requestGZip = true;
        return c;
    }();
    return *client;
}

DTRpcClientMXXTIY::DTRpcClientMXXTIY() = default;

void DTRpcClientMXXTIY::addInterceptor(std::shared_ptr<DTRpcInterceptor> interceptor) {
    if (!interceptor) return;
    std::lock_guard lock(lock_);
    interceptors_.push_back(std::move(interceptor));
}

std::vector<std::shared_ptr<DTRpcInterceptor>> DTRpcClientMXXTIY::interceptors() const {
    std::lock_guard lock(lock_);
    // Returns a copy, so callers run the chain without holding the lock, and an interceptor added
    // meanwhile joins from the next call on.
    return interceptors_;
}

RpcValue DTRpcClientMXXTIY::executeMethod(const DTRpcMethodMXXTIY& method, const std::optional<RpcArray>& params) {
    // Blocking the main thread on the network would freeze the application.
    if (platform::isMainThread()) {
        logLine("The RPC cannot be called in main thread");
        return RpcValue();
    }
    // Read after the main-thread check, so a refused call uses up neither the header nor the
    // thread's configuration.
    const RpcValue header = DTRpcContextMXXTIY::getRpcHeader();
    if (header.isDictionary()) DTRpcContextMXXTIY::removeRpcHeader();  // serves one call
    const DTRpcConfigRef config = preferredConfig(method.operationType);
    auto op = std::make_shared<DTRpcOperationMXXTIY>(config->gatewayURL.value_or(""), method, params,
                                                     headersFrom(header));
    op->setNetworkActivityIndicatorVisible(config->networkActivityIndicatorVisible);
    op->setRequestBodyGZip(config->requestGZip);
    return executeOperation(std::move(op));
}

RpcValue DTRpcClientMXXTIY::executeOperation(std::shared_ptr<DTRpcOperationMXXTIY> operation) {
    if (!operation) {
        logLine("executeOperation: no RPC operation given");
        return RpcValue();
    }
    if (platform::isMainThread()) {
        logLine("The RPC cannot be called in main thread");
        return RpcValue();
    }
    const auto chain = interceptors();
    // Each interceptor receives what the one before it returned and may substitute another
    // operation. A null result ends the call once the loop is through.
    for (const auto& interceptor : chain) operation = interceptor->beforeRpcOperation(std::move(operation));
    if (!operation) return RpcValue();
    // An operation cancelled by now is never queued, and the after-hooks do not run for it.
    if (auto error = operation->rpcError(); error && error->code == URLError::kCancelled) return RpcValue();
    operation->setStartTime(absoluteTimeNow());
    requestQueue_.addOperation(operation);
    operation->waitUntilFinished();
    // The same snapshot runs again in the same order, not reversed, so an interceptor added during
    // the call does not see an operation it missed at the start.
    for (const auto& interceptor : chain) operation = interceptor->afterRpcOperation(std::move(operation));
    return operation ? operation->resultObject() : RpcValue();
}

std::shared_ptr<DTRpcOperationMXXTIY> DTRpcClientMXXTIY::executeMethodAsync(const DTRpcMethodMXXTIY& method,
                                                                            const std::optional<RpcArray>& params,
                                                                            Completion completion) {
    // There is no main-thread check because this path does not wait. The thread's pending
    // configuration is still taken from the calling thread.
    const DTRpcConfigRef config = preferredConfig(method.operationType);
    auto op = std::make_shared<DTRpcOperationMXXTIY>(config->gatewayURL.value_or(""), method, params,
                                                     config->timeout);
    // The operation holds its completion block, so a strong pointer captured there would form a
    // cycle and keep the operation alive.
    std::weak_ptr<DTRpcOperationMXXTIY> weak = op;
    op->setCompletionBlock([weak, completion = std::move(completion)] {
        auto finished = weak.lock();
        // Result and error are copied out now, so the main-thread callback does not depend on the
        // operation still existing.
        RpcValue result = finished ? finished->resultObject() : RpcValue();
        std::optional<DTRpcError> error = finished ? finished->rpcError() : std::nullopt;
        platform::postToMain([completion, result, error] {
            if (!completion) return;
            try {
                completion(result, error);
            } catch (...) {
                // The caller's callback failing is its own affair.
            }
        });
    });
    requestQueue_.addOperation(op);
    return op;
}

void DTRpcClientMXXTIY::cancelAllOperationsInThread(std::thread::id thread) {
    requestQueue_.cancelOperationsCreatedOn(thread);
}

// --- asynchronous runner -----------------------------------------------------

std::shared_ptr<DTRpcAsyncCallerMXXTIY> DTRpcAsyncCallerMXXTIY::callAsyncBlock(Block block, Block completion) {
    auto caller = std::make_shared<DTRpcAsyncCallerMXXTIY>();
    caller->startAsyncBlock(std::move(block), std::move(completion));
    return caller;
}

void DTRpcAsyncCallerMXXTIY::startAsyncBlock(Block block, Block completion) {
    // Needs a runner owned by a shared_ptr, as callAsyncBlock creates it; otherwise this throws
    // std::bad_weak_ptr. The captured pointer keeps the runner alive until the completion has run.
    auto self = shared_from_this();
    platform::MainLoop::shared().runDetached([self, block = std::move(block), completion = std::move(completion)] {
        {
            // Stored before the block starts, so that cancel, called from another thread, can
            // match the operations the block creates.
            std::lock_guard lock(self->threadMutex_);
            self->asyncThread_ = std::this_thread::get_id();
        }
        try {
            if (block) block();
        } catch (const std::exception& e) {
            // Exceptions after a cancel are not reported. In every case the completion below is
            // still posted.
            if (!self->cancelled_) self->handleException(e);
        } catch (...) {
        }
        platform::postToMain([self, completion] {
            // Set before the completion runs, so a cancel from inside it does nothing.
            self->finished_ = true;
            try {
                self->beforeCompleteAction();
                if (completion) completion();
                self->afterCompleteAction();
            } catch (...) {
                // A failing completion step ends the completion there.
            }
        });
    });
}

void DTRpcAsyncCallerMXXTIY::cancel() {
    if (finished_) return;
    // Set before the operations are cancelled, so that an exception this causes in the block
    // already finds the flag. The block itself is not interrupted.
    cancelled_ = true;
    DTRpcClientMXXTIY::defaultClient().cancelAllOperationsInThread(asyncThread());
}

void DTRpcAsyncCallerMXXTIY::handleException(const std::exception& e) {
    const auto* rpc = dynamic_cast<const DTRpcExceptionMXXTIY*>(&e);
    // Exceptions of other types end here without reaching the interceptors.
    if (!rpc) return;
    for (const auto& interceptor : DTRpcClientMXXTIY::defaultClient().interceptors()) interceptor->handleException(*rpc);
}

std::thread::id DTRpcAsyncCallerMXXTIY::asyncThread() const {
    std::lock_guard lock(threadMutex_);
    return asyncThread_;
}

}  // namespace apsec
