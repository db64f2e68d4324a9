#pragma once
// The application's one WeChat handler. Whichever WeChat user (payment,
// login, share) sends something to WeChat makes itself the handler first, so
// WeChat's answer (a URL or a universal link opening the application) reaches
// the one that set itself last. The slot is weak: a handler that is gone is
// not called. Main thread only.
//
// An answer reaches the handler, not necessarily the user that waits for it:
// a payment answer may come back while the share engine holds the slot. So
// each sender also records itself as the receiver of its kind of answer, once
// WeChat has taken its request (a request WeChat refused replaces nothing),
// and a handler hands every answer it does not wait for itself to the
// mediator, which passes it to that kind's receiver while the receiver still
// waits for one, and drops it otherwise.
#include <memory>
#include <optional>
#include <string>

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

// A sender of WeChat requests, as the receiver of its kind of answer.
class QVUnityWXAnswerReceiver {
public:
    virtual ~QVUnityWXAnswerReceiver() = default;
    // Whether a request of `kind` it sent still waits for WeChat's answer.
    virtual bool qvunity_waitsForAnswer(QVUnityWXAnswerKind kind) const = 0;
    // WeChat's answer of `kind` (a response object of the WeChat connector)
    // that another handler heard; called only while it waits for one.
    virtual void qvunity_handleAnswer(QVUnityWXAnswerKind kind, const platform::Id& answer) = 0;
    // Another sender's newer request of `kind` took the place of the one it
    // waits for: WeChat's answer of that kind will be the newer request's.
    // It answers its waiting call as replaced, once. Called only while it
    // waits for one.
    virtual void qvunity_answerReplaced(QVUnityWXAnswerKind kind) = 0;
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

    // Records the sender of a request of `kind` that WeChat has taken (held
    // weakly; a later sender of the same kind takes its place, and the one it
    // replaces, when it still waits, answers its call as replaced first).
    void setQvunity_answerReceiver(QVUnityWXAnswerKind kind, const std::weak_ptr<QVUnityWXAnswerReceiver>& receiver);
    std::shared_ptr<QVUnityWXAnswerReceiver> qvunity_answerReceiver(QVUnityWXAnswerKind kind) const;
    // Called by a WeChat handler with an answer of `kind` it does not wait
    // for: the kind's receiver hears it when it still waits for one. False
    // when the answer is dropped (no receiver, gone, or not waiting).
    bool handleAnswer(QVUnityWXAnswerKind kind, const platform::Id& answer);

    // The message text of a launch from WeChat (a mini program's answer).
    static void setLaunchFromWXReq(const std::optional<std::string>& text);
    static std::optional<std::string> launchFromWXReq();

    static void resetForTesting();

private:
    std::shared_ptr<QVUnityHandleProtocol> currentHandler() const;

    std::weak_ptr<QVUnityHandleProtocol> wxHandler_;
    std::weak_ptr<QVUnityWXAnswerReceiver> receivers_[kQVUnityWXAnswerKinds];
    std::optional<std::string> launchFromWXReq_;
};
