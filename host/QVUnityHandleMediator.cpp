#include "host/QVUnityHandleMediator.hpp"

#include "host/SLVLog.hpp"
#include "platform/MainLoop.hpp"

QVUnityHandleMediator& QVUnityHandleMediator::sharedMediator() {
    static QVUnityHandleMediator mediator;
    return mediator;
}

std::shared_ptr<QVUnityHandleProtocol> QVUnityHandleMediator::currentHandler() const {
    if (auto handler = wxHandler_.lock()) return handler;
    // The handler that sent last is gone (its page closed): a sender still
    // waiting for its answer hears WeChat in its place.
    for (const auto& slot : receivers_) {
        auto receiver = slot.lock();
        if (!receiver) continue;
        for (int k = 0; k < kQVUnityWXAnswerKinds; ++k) {
            if (!receiver->qvunity_waitsForAnswer(static_cast<QVUnityWXAnswerKind>(k))) continue;
            if (auto handler = std::dynamic_pointer_cast<QVUnityHandleProtocol>(receiver)) return handler;
        }
    }
    return nullptr;
}

bool QVUnityHandleMediator::handleOpenURL(const std::string& url) {
    QV_ASSERT_MAIN_THREAD();
    auto handler = currentHandler();
    if (!handler) return false;
    handler->qvunity_handleOpenURL(url);
    return true;
}

bool QVUnityHandleMediator::handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    QV_ASSERT_MAIN_THREAD();
    auto handler = currentHandler();
    if (!handler) return false;
    handler->qvunity_handleOpenUniversalLink(activityType, webpageURL);
    return true;
}

void QVUnityHandleMediator::setQvunity_answerReceiver(QVUnityWXAnswerKind kind,
                                                      const std::weak_ptr<QVUnityWXAnswerReceiver>& receiver) {
    QV_ASSERT_MAIN_THREAD();
    auto& slot = receivers_[static_cast<int>(kind)];
    const auto previous = slot.lock();
    slot = receiver;
    // WeChat shows one request of a kind: the newer one's answer is the one
    // that comes back, so a different sender still waiting hears now that
    // its request was replaced.
    if (previous && previous != receiver.lock() && previous->qvunity_waitsForAnswer(kind))
        previous->qvunity_answerReplaced(kind);
}

std::shared_ptr<QVUnityWXAnswerReceiver> QVUnityHandleMediator::qvunity_answerReceiver(QVUnityWXAnswerKind kind) const {
    return receivers_[static_cast<int>(kind)].lock();
}

bool QVUnityHandleMediator::handleAnswer(QVUnityWXAnswerKind kind, const platform::Id& answer) {
    QV_ASSERT_MAIN_THREAD();
    auto receiver = qvunity_answerReceiver(kind);
    if (!answer || !receiver || !receiver->qvunity_waitsForAnswer(kind)) {
        SLVLOG::shared().write("[WeChat] an answer nobody waits for, dropped");
        return false;
    }
    receiver->qvunity_handleAnswer(kind, answer);
    return true;
}

void QVUnityHandleMediator::setLaunchFromWXReq(const std::optional<std::string>& text) {
    sharedMediator().launchFromWXReq_ = text;
}

std::optional<std::string> QVUnityHandleMediator::launchFromWXReq() { return sharedMediator().launchFromWXReq_; }

void QVUnityHandleMediator::resetForTesting() {
    auto& mediator = sharedMediator();
    mediator.wxHandler_.reset();
    for (auto& receiver : mediator.receivers_) receiver.reset();
    mediator.launchFromWXReq_.reset();
}
