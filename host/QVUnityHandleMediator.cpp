/*
 * Tracks requests sent to WeChat and routes each incoming answer to the ones it belongs to. Opened
 * URLs go to the current handler, which reports the decoded answer through handleAnswer() or
 * handleAnswerFor(). A request enters waiting_ in requestTaken() and leaves through its own end(),
 * which calls back into forget(). Because ending changes waiting_, the methods here collect the
 * affected requests first and end them afterwards.
 */
#include "host/QVUnityHandleMediator.hpp"

#include "host/SLVLog.hpp"
#include "platform/MainLoop.hpp"

QVUnityHandleMediator& QVUnityHandleMediator::sharedMediator() {
    static QVUnityHandleMediator mediator;
    return mediator;
}

std::shared_ptr<QVUnityWXRequest> QVUnityWXRequest::make(QVUnityWXAnswerKind kind, const void* sender,
                                                         Finish finish) {
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<QVUnityWXRequest>(new QVUnityWXRequest(kind, sender, std::move(finish)));
}

void QVUnityWXRequest::end(const End& how) {
    QV_ASSERT_MAIN_THREAD();
    if (state_ == State::Ended) return;
    // Set before any callback runs, so a takedown or finish that ends the request again returns at
    // once.
    state_ = State::Ended;
    // forget() may release the last other reference; this one keeps the object alive until the
    // function returns.
    auto keep = shared_from_this();
    QVUnityHandleMediator::sharedMediator().forget(*this);
    // Moved to a local so that a takedown adding another cannot disturb the loop.
    auto takedowns = std::move(takedowns_);
    takedowns_.clear();
    for (auto& takedown : takedowns) takedown();
    // Taken out even for a quiet end, which releases whatever the callback captured.
    auto finish = std::move(finish_);
    finish_ = nullptr;
    End ended = how;
    ended.key = key_;
    if (how.how != Ending::Quiet && finish) finish(ended);
}

// Looks just one step along joined_, and only while the newer request waits; afterwards the older
// one matches its own answer alone. Without a matcher, a request accepts any answer of its kind.
bool QVUnityWXRequest::takes(const platform::Id& answer) const {
    if (matches(answer)) return true;
    const auto joined = joined_.lock();
    return joined && joined->waiting() && joined->matches(answer);
}

std::shared_ptr<QVUnityHandleProtocol> QVUnityHandleMediator::currentHandler() const {
    // The returned shared_ptr keeps the handler alive during the call, even if its page closes
    // meanwhile.
    if (auto handler = wxHandler_.lock()) return handler;
    // The handler that sent last is gone (its page closed): the sender of a
    // request still waiting hears WeChat in its place.
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it)
        if (auto handler = (*it)->handler()) return handler;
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

void QVUnityHandleMediator::requestTaken(const std::shared_ptr<QVUnityWXRequest>& request) {
    QV_ASSERT_MAIN_THREAD();
    // Only a request still being sent can start waiting, so a repeated call, or one for a request
    // that already ended, has no effect.
    if (!request || request->state_ != QVUnityWXRequest::State::Sending) return;
    request->state_ = QVUnityWXRequest::State::Waiting;
    // WeChat shows one request of a kind: the newer one's answer is the one
    // that comes back.
    std::vector<std::shared_ptr<QVUnityWXRequest>> replaced;
    for (const auto& older : waiting_) {
        if (older->kind() != request->kind()) continue;
        const bool sameSender = older->sender() == request->sender();
        // With a login and an authorize of one sender waiting together, a second login replaces
        // the first and the authorize is joined to the second.
        if (request->kind() == QVUnityWXAnswerKind::Authorisation && sameSender && older->role() != request->role()) {
            older->joined_ = request;
            continue;
        }
        replaced.push_back(older);
    }
    // Added before the older ones end, so their finish callbacks already find the newer request
    // waiting.
    waiting_.push_back(request);
    for (const auto& older : replaced) {
        QVUnityWXRequest::End end;
        end.how = QVUnityWXRequest::Ending::Replaced;
        end.bySameSender = older->sender() == request->sender();
        older->end(end);
    }
}

bool QVUnityHandleMediator::handleAnswer(QVUnityWXAnswerKind kind, const platform::Id& answer) {
    QV_ASSERT_MAIN_THREAD();
    // All takers are gathered before any ends, since takes() lets an older request share the
    // answer only while the newer one still waits.
    std::vector<std::shared_ptr<QVUnityWXRequest>> takers;
    if (answer)
        for (const auto& request : waiting_)
            if (request->kind() == kind && request->takes(answer)) takers.push_back(request);
    if (takers.empty()) {
        SLVLOG::shared().write("[WeChat] an answer nobody waits for, dropped");
        return false;
    }
    for (const auto& request : takers) request->end({QVUnityWXRequest::Ending::Answered, answer, false, std::nullopt});
    return true;
}

// Finds the request by the object that was sent; kind, key and matcher are not consulted.
bool QVUnityHandleMediator::handleAnswerFor(const platform::Id& sent, const platform::Id& answer) {
    QV_ASSERT_MAIN_THREAD();
    if (!sent || !answer) return false;
    std::shared_ptr<QVUnityWXRequest> own;
    for (const auto& request : waiting_)
        if (request->sent() == sent) own = request;
    if (!own) {
        SLVLOG::shared().write("[WeChat] an answer for a request that ended, dropped");
        return false;
    }
    // A request waiting beside this one (see requestTaken) takes it too.
    std::vector<std::shared_ptr<QVUnityWXRequest>> takers{own};
    for (const auto& request : waiting_)
        if (request != own && request->joined_.lock() == own) takers.push_back(request);
    for (const auto& request : takers) request->end({QVUnityWXRequest::Ending::Answered, answer, false, std::nullopt});
    return true;
}

void QVUnityHandleMediator::forget(const QVUnityWXRequest& request) {
    // What waited beside it takes only its own answer from now on (`takes`).
    std::erase_if(waiting_, [&](const auto& r) { return r.get() == &request; });
}

void QVUnityHandleMediator::setLaunchFromWXReq(const std::optional<std::string>& text) {
    sharedMediator().launchFromWXReq_ = text;
}

std::optional<std::string> QVUnityHandleMediator::launchFromWXReq() { return sharedMediator().launchFromWXReq_; }

// Drops waiting requests without ending them, so their takedowns and finish callbacks do not run.
void QVUnityHandleMediator::resetForTesting() {
    auto& mediator = sharedMediator();
    mediator.wxHandler_.reset();
    mediator.waiting_.clear();
    mediator.launchFromWXReq_.reset();
}
