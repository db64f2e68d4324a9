#pragma once
// The application's one WeChat handler. Whichever WeChat user (payment,
// login, share) sends something to WeChat makes itself the handler first, so
// WeChat's answer (a URL or a universal link opening the application) reaches
// the one that set itself last. The slot is weak: a handler that is gone is
// not called. Main thread only.
//
// An answer reaches the handler, not necessarily the sender that waits for
// it: a payment answer may come back while the share engine holds the slot.
// So every request that waits for WeChat is one object (QVUnityWXRequest),
// kept by the mediator from the moment WeChat took it until it ends, and a
// handler hands every answer to the mediator, which ends the request it
// belongs to (its kind, and the key WeChat echoes) and drops any other.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Object.hpp"

class QVUnityHandleProtocol {
public:
    virtual ~QVUnityHandleProtocol() = default;
    virtual void qvunity_handleOpenURL(const std::string& url) = 0;
    // A web-browsing user activity: its type and page URL.
    virtual void qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) = 0;
};

// The kinds of WeChat answer that a sender waits for: a payment's, an
// authorisation's, a shared message's and a mini-program launch's.
enum class QVUnityWXAnswerKind { Payment, Authorisation, Message, MiniProgram };
constexpr int kQVUnityWXAnswerKinds = 4;

// One request sent to WeChat that waits for WeChat's answer: a payment, an
// authorisation (a login's or an authorize's), a share message or a
// mini-program launch. Its sender makes it when it sends; it holds the page's
// callback id, its sender, its kind, the key WeChat echoes in the answer (a
// payment's prepayid, an authorisation's state), the WeChat request object
// that went out, and whatever it put up (a web login). Once WeChat took it,
// the mediator keeps it among the waiting requests until it ends.
//
// It ends exactly once: answered (its own answer, or the connector's answer
// that it never went out), replaced by a newer request WeChat took, refused
// (WeChat was never opened for it), or quietly (its page closed, or its
// sender gave it up). Ending takes what it put up along, then tells its
// sender through `finish` (not for a quiet end).
class QVUnityWXRequest : public std::enable_shared_from_this<QVUnityWXRequest> {
public:
    enum class Ending { Answered, Replaced, Refused, Quiet };
    struct End {
        Ending how = Ending::Quiet;
        // Answered: the response object of the WeChat connector.
        platform::Id answer;
        // Replaced: the newer request is its own sender's (the same service
        // or page object sent it).
        bool bySameSender = false;
        // The request's key when it ended.
        std::optional<std::string> key;
    };
    static End ending(Ending how, bool bySameSender = false) {
        End e;
        e.how = how;
        e.bySameSender = bySameSender;
        return e;
    }
    using Finish = std::function<void(const End&)>;
    // Whether a response of the request's kind is this request's answer.
    using Matcher = std::function<bool(const QVUnityWXRequest&, const platform::Id& answer)>;

    // `sender` identifies the object that sent it (never dereferenced).
    static std::shared_ptr<QVUnityWXRequest> make(QVUnityWXAnswerKind kind, const void* sender, Finish finish);

    QVUnityWXAnswerKind kind() const { return kind_; }
    const void* sender() const { return sender_; }
    const std::optional<std::string>& callbackId() const { return callbackId_; }
    void setCallbackId(std::optional<std::string> id) { callbackId_ = std::move(id); }
    // The key WeChat echoes in its answer.
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    // A role within its sender: two waiting authorisations of one sender
    // with different roles (a login and an authorize) share one answer.
    int role() const { return role_; }
    void setRole(int role) { role_ = role; }
    void setMatcher(Matcher matcher) { matcher_ = std::move(matcher); }
    bool matches(const platform::Id& answer) const { return !matcher_ || matcher_(*this, answer); }
    // Whether `answer` is this request's: its own, or that of the newer
    // request it waits beside while that one still waits (see
    // `QVUnityHandleMediator::requestTaken`).
    bool takes(const platform::Id& answer) const;
    // The WeChat request object that went out; a connector's own answer for
    // it (a resend that never went out, a web login's end) is this request's.
    const platform::Id& sent() const { return sent_; }
    void setSent(platform::Id sent) { sent_ = std::move(sent); }
    // The handler that hears WeChat in place of a handler that is gone.
    void setHandler(const std::weak_ptr<QVUnityHandleProtocol>& handler) { handler_ = handler; }
    std::shared_ptr<QVUnityHandleProtocol> handler() const { return handler_.lock(); }
    // Something it put up, taken down when it ends.
    void addTakedown(std::function<void()> takedown) { takedowns_.push_back(std::move(takedown)); }

    bool waiting() const { return state_ == State::Waiting; }
    bool ended() const { return state_ == State::Ended; }
    // Ends it, once; later calls do nothing.
    void end(const End& how);
    void endQuietly() { end(End{}); }

private:
    friend class QVUnityHandleMediator;
    enum class State { Sending, Waiting, Ended };
    QVUnityWXRequest(QVUnityWXAnswerKind kind, const void* sender, Finish finish)
        : kind_(kind), sender_(sender), finish_(std::move(finish)) {}

    QVUnityWXAnswerKind kind_;
    const void* sender_;
    Finish finish_;
    std::optional<std::string> callbackId_;
    std::optional<std::string> key_;
    // The newer request of its sender it waits beside (see `requestTaken`):
    // that one's answer is its answer too while that one waits.
    std::weak_ptr<QVUnityWXRequest> joined_;
    int role_ = 0;
    Matcher matcher_;
    platform::Id sent_;
    std::weak_ptr<QVUnityHandleProtocol> handler_;
    std::vector<std::function<void()>> takedowns_;
    State state_ = State::Sending;
};

class QVUnityHandleMediator {
public:
    static QVUnityHandleMediator& sharedMediator();

    void setQvunity_wxHandler(const std::weak_ptr<QVUnityHandleProtocol>& handler) { wxHandler_ = handler; }
    std::shared_ptr<QVUnityHandleProtocol> qvunity_wxHandler() const { return wxHandler_.lock(); }

    // Called by the host's open-URL and universal-link events; false when no
    // handler is set. When the handler is gone, a sender that still waits
    // for an answer handles the event in its place.
    bool handleOpenURL(const std::string& url);
    bool handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL);

    // WeChat took `request`: it waits for its answer from now on. The
    // waiting requests of its kind end as replaced, as WeChat's answer of
    // that kind will be the newer one's; except that an authorisation of the
    // same sender in another role (a login beside an authorize) keeps
    // waiting, keeps its own key and takes its own answer, and also the
    // newer one's answer while that one waits.
    void requestTaken(const std::shared_ptr<QVUnityWXRequest>& request);
    // An answer of `kind` a handler heard: each waiting request of the kind
    // that takes it (`QVUnityWXRequest::takes`) ends with it. False when nobody waits for it (it
    // is dropped and logged).
    bool handleAnswer(QVUnityWXAnswerKind kind, const platform::Id& answer);
    // An answer the connector made for the WeChat request object `sent` (a
    // resend that never went out, a web login's end): only the request that
    // sent it ends with it (and an authorisation that waits on its answer
    // beside it, as `requestTaken` joins them). False when that request
    // ended already.
    bool handleAnswerFor(const platform::Id& sent, const platform::Id& answer);
    // The requests that wait for WeChat's answer, oldest first (tests and
    // the driver).
    std::vector<std::shared_ptr<QVUnityWXRequest>> waitingRequests() const { return waiting_; }

    // The message text of a launch from WeChat (a mini program's answer).
    static void setLaunchFromWXReq(const std::optional<std::string>& text);
    static std::optional<std::string> launchFromWXReq();

    static void resetForTesting();

private:
    std::shared_ptr<QVUnityHandleProtocol> currentHandler() const;

    std::weak_ptr<QVUnityHandleProtocol> wxHandler_;
    friend class QVUnityWXRequest;
    void forget(const QVUnityWXRequest& request);

    std::vector<std::shared_ptr<QVUnityWXRequest>> waiting_;
    std::optional<std::string> launchFromWXReq_;
};
