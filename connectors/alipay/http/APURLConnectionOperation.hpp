#pragma once
// One URL request as a concurrent operation that an operation queue (or the
// caller) runs, pauses, resumes and cancels.
//
// States: -1 paused, 1 ready, 2 executing, 3 finished. Allowed changes:
// paused → ready; ready → paused or executing, → finished only once
// cancelled; executing → finished or paused; finished → nothing; from any
// other value → anything. Each allowed change is announced to the key
// observers as will-change of the new state's key, will-change of the old
// one, did-change of the old, did-change of the new; a refused one announces
// nothing.
//
// Threads: start, cancel, pause, resume and the accessors may be called from
// any thread, under the operation's recursive lock. Every connection is a
// platform::HttpClient task whose callbacks (the connection events below,
// redirects and the server-trust challenge included) run on the one serial
// queue "APNetworking". Progress callbacks, `totalBytesRead` updates and the
// notifications run on the main queue. The completion block runs where the
// operation finishes (the network queue).
//
// Received bytes go to `outputStream` whole: a chunk the stream cannot take
// whole fails the operation. A request that carries "Range" takes a 206
// reply only when it starts at the bytes the stream already holds; a 200
// reply to it starts the stream over, as does any reply to a run without
// "Range" after an earlier run of the operation wrote bytes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/alipay/http/APURLTypes.hpp"
#include "platform/HttpClient.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/KeyedStateOperation.hpp"
#include "platform/MainLoop.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/URLCache.hpp"

namespace alipay {

// Posted on the main queue with the operation as object.
inline constexpr const char* kAPNetworkingOperationDidStartNotification = "com.apnetworking.operation.APstart";
inline constexpr const char* kAPNetworkingOperationDidFinishNotification = "1";

enum class APSSLPinningMode : std::int32_t { None = 0, PublicKey = 1, Certificate = 2 };

// A server-trust or credential challenge put to the operation.
struct APAuthenticationChallenge {
    // "NSURLAuthenticationMethodServerTrust" or another method name.
    std::string authenticationMethod;
    std::optional<platform::ServerTrust> serverTrust;
    long previousFailureCount = 0;
};
inline constexpr const char* kAPAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

enum class APChallengeDisposition { UseCredential, ContinueWithoutCredential, Cancel };

struct APURLCredential {
    std::string user;
    std::string password;
};

class APURLConnectionOperation : public platform::KeyedStateOperation, public platform::KeyedCoding {
public:
    enum State : std::int16_t { Paused = -1, Ready = 1, Executing = 2, Finished = 3 };

    // initWithRequest: ready, with an in-memory output stream made on first use.
    explicit APURLConnectionOperation(APURLRequest request);
    ~APURLConnectionOperation() override;
    APURLConnectionOperation(const APURLConnectionOperation&) = delete;
    APURLConnectionOperation& operator=(const APURLConnectionOperation&) = delete;

    // The class name that `description` and archives show.
    virtual std::string className() const { return "APURLConnectionOperation"; }

    // Operation protocol.
    void start() override;
    void cancel() override;
    bool isReady() const override;
    bool isExecuting() const { return state_.load() == Executing; }
    bool isFinished() const override { return state_.load() == Finished; }
    bool isPaused() const { return state_.load() == Paused; }
    bool isConcurrent() const override { return true; }
    virtual void pause();
    void resume();
    std::int16_t state() const { return state_.load(); }

    // The completion runs once and is then let go; it refers to the operation weakly.
    void setCompletionBlock(std::function<void()> block) override;

    // Request and reply. Read the reply once the operation has finished.
    APURLRequest request() const;
    void setRequest(APURLRequest request);
    std::optional<APURLResponse> response() const;
    // The connection's failure or the cancellation (subclasses add their own).
    virtual std::optional<APError> error();
    std::optional<std::vector<std::uint8_t>> responseData() const;
    // The reply text, decoded once with `responseStringEncoding`.
    std::optional<std::string> responseString();
    // IANA name of the reply's character set: the one the response names
    // when the platform knows it, else "utf-8". Decided once a response exists.
    virtual std::string responseStringEncoding();
    // Written on the main queue only.
    std::int64_t totalBytesRead() const { return totalBytesRead_.load(); }

    std::shared_ptr<APInputStream> inputStream() const;
    void setInputStream(std::shared_ptr<APInputStream> stream);
    std::shared_ptr<APOutputStream> outputStream();
    void setOutputStream(std::shared_ptr<APOutputStream> stream);

    bool allowsInvalidSSLCertificate() const { return allowsInvalidSSLCertificate_.load(); }
    void setAllowsInvalidSSLCertificate(bool allow) { allowsInvalidSSLCertificate_ = allow; }
    bool shouldUseCredentialStorage() const { return shouldUseCredentialStorage_.load(); }
    void setShouldUseCredentialStorage(bool use) { shouldUseCredentialStorage_ = use; }
    APSSLPinningMode SSLPinningMode() const { return static_cast<APSSLPinningMode>(pinningMode_.load()); }
    void setSSLPinningMode(APSSLPinningMode mode) { pinningMode_ = static_cast<std::int32_t>(mode); }
    std::optional<APURLCredential> credential() const;
    void setCredential(std::optional<APURLCredential> credential);
    nlohmann::json userInfo() const;
    void setUserInfo(nlohmann::json info);
    // Most reply bytes taken (0: no cap); a longer reply fails the operation.
    std::size_t maxResponseBytes() const { return maxResponseBytes_.load(); }
    void setMaxResponseBytes(std::size_t cap) { maxResponseBytes_ = cap; }

    // Callbacks. Progress: (bytes now, bytes in all, bytes expected in all).
    using ProgressBlock = std::function<void(std::uint64_t, std::int64_t, std::int64_t)>;
    using AuthenticationChallengeBlock = std::function<APChallengeDisposition(const APAuthenticationChallenge&)>;
    using CacheResponseBlock =
        std::function<std::optional<platform::CachedURLResponse>(const platform::CachedURLResponse& proposed)>;
    // Answers the request to send, or none to stop at the redirect.
    using RedirectResponseBlock =
        std::function<std::optional<APURLRequest>(const APURLRequest& request, const APURLResponse& redirectResponse)>;
    void setUploadProgressBlock(ProgressBlock block);
    void setDownloadProgressBlock(ProgressBlock block);
    void setWillSendRequestForAuthenticationChallengeBlock(AuthenticationChallengeBlock block);
    void setCacheResponseBlock(CacheResponseBlock block);
    void setRedirectResponseBlock(RedirectResponseBlock block);

    // Keeps running as an application background task; on expiry runs
    // `handler`, cancels the operation and ends the task.
    void setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    std::uint64_t backgroundTaskIdentifier() const;

    // "<Class: 0x…, state: isReady, cancelled: NO request: …, response: …>".
    std::string description() const;

    // Archiving: pauses the operation, then writes it (KeyedCoding).
    std::optional<std::vector<std::uint8_t>> archivedData();
    std::vector<std::string> archiveClassHierarchy() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // initWithCoder: nothing when the archive holds no request.
    static std::shared_ptr<APURLConnectionOperation> initWithCoder(const platform::KeyedUnarchiver& coder);

    // copyWithZone: a fresh operation of the same class on the same request
    // with the same callbacks and `allowsInvalidSSLCertificate`.
    std::shared_ptr<APURLConnectionOperation> copyWithZone() const;

    // Class-wide: the network queue, and the pinned certificates (the ".cer"
    // files at the root of the main bundle, by name) and their public keys.
    static std::shared_ptr<platform::SerialQueue> networkRequestThread();
    static std::vector<std::vector<std::uint8_t>> pinnedCertificates();
    static std::vector<std::vector<std::uint8_t>> pinnedPublicKeys();

protected:
    // A new, ready operation of the same class (copying).
    virtual std::shared_ptr<APURLConnectionOperation> makeOperation(const APURLRequest& request) const;
    // Restores the archived fields of a subclass (after the base's).
    virtual void restoreFromCoder(const platform::KeyedUnarchiver& coder) {}
    // initWithCoder's work on an operation made with the archived request.
    void restoreArchived(const platform::KeyedUnarchiver& coder);
    static std::optional<APURLRequest> archivedRequest(const platform::KeyedUnarchiver& coder);
    // initWithCoder of an operation class: nothing when the archive holds no request.
    template <class Op>
    static std::shared_ptr<Op> decodedOperation(const platform::KeyedUnarchiver& coder) {
        auto request = archivedRequest(coder);
        if (!request) return nullptr;
        auto op = std::make_shared<Op>(std::move(*request));
        op->restoreArchived(coder);
        return op;
    }

    void setState(std::int16_t state);
    void finish();
    // Stops the running connection and waits for that on the network queue
    // (inline when already there). No error is set.
    void stopConnection();

    // Connection events, all on the network queue.
    virtual void operationDidStart();
    void cancelConnection();
    void connectionDidReceiveResponse(const platform::HttpResponse& head);
    void connectionDidReceiveData(const std::uint8_t* data, std::size_t size);
    void connectionDidSendBodyData(std::int64_t sent, std::int64_t totalSent, std::int64_t expected);
    void connectionDidFinishLoading(const platform::HttpResponse& response);
    void connectionDidFailWithError(APError error);
    std::optional<platform::HttpRequest> connectionWillSendRequest(const platform::HttpResponse& redirect,
                                                                   platform::HttpRequest next);
    bool connectionWillSendRequestForServerTrust(const platform::ServerTrust& trust);

    // The bytes the output stream holds now.
    std::uint64_t bytesHeld();

    mutable std::recursive_mutex lock_;  // "com.apnetworking.operation.APlock"

    // A field read or written under the operation's lock.
    template <class T>
    T readLocked(const T& field) const {
        std::lock_guard lock(lock_);
        return field;
    }
    template <class T>
    void writeLocked(T& field, T value) {
        std::lock_guard lock(lock_);
        field = std::move(value);
    }

private:
    // Fails the running operation from here (a write or byte-range failure).
    void failLocally(APError error);
    APError cancellationError() const;
    platform::HttpRequest httpRequestFrom(const APURLRequest& request) const;

    std::atomic<std::int16_t> state_{0};
    std::atomic<bool> allowsInvalidSSLCertificate_{false};
    std::atomic<bool> shouldUseCredentialStorage_{true};
    std::atomic<std::int32_t> pinningMode_{0};
    std::atomic<std::size_t> maxResponseBytes_{0};
    std::atomic<std::int64_t> totalBytesRead_{0};

    // Under lock_.
    APURLRequest request_;
    std::optional<APURLResponse> response_;
    std::optional<APError> error_;
    std::optional<std::vector<std::uint8_t>> responseData_;
    std::optional<std::string> responseString_;
    std::string responseStringEncoding_;  // "" until decided
    std::shared_ptr<APOutputStream> outputStream_;
    std::shared_ptr<platform::HttpTask> connection_;
    std::optional<APURLCredential> credential_;
    nlohmann::json userInfo_;
    std::uint64_t backgroundTaskIdentifier_ = 0;
    bool failedLocally_ = false;  // a write or range failure already finished the operation
    bool wroteBefore_ = false;    // an earlier run of this operation wrote to the stream

    ProgressBlock uploadProgress_;
    ProgressBlock downloadProgress_;
    AuthenticationChallengeBlock authenticationChallenge_;
    CacheResponseBlock cacheResponse_;
    RedirectResponseBlock redirectResponse_;
};

}  // namespace alipay
