#include "host/QVUnityHandleMediator.hpp"

#include "platform/MainLoop.hpp"

QVUnityHandleMediator& QVUnityHandleMediator::sharedMediator() {
    static QVUnityHandleMediator mediator;
    return mediator;
}

bool QVUnityHandleMediator::handleOpenURL(const std::string& url) {
    QV_ASSERT_MAIN_THREAD();
    auto handler = wxHandler_.lock();
    if (!handler) return false;
    handler->qvunity_handleOpenURL(url);
    return true;
}

bool QVUnityHandleMediator::handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    QV_ASSERT_MAIN_THREAD();
    auto handler = wxHandler_.lock();
    if (!handler) return false;
    handler->qvunity_handleOpenUniversalLink(activityType, webpageURL);
    return true;
}

void QVUnityHandleMediator::handleLaunchMiniProgramAnswer(long long errCode, const std::optional<std::string>& errStr,
                                                          const std::optional<std::string>& extMsg) {
    QV_ASSERT_MAIN_THREAD();
    if (errCode == 0) setLaunchFromWXReq(extMsg);
    auto launcher = miniProgramHandler_.lock();
    miniProgramHandler_.reset();
    if (launcher) launcher->qvunity_handleLaunchMiniProgramAnswer(errCode, errStr, extMsg);
}

void QVUnityHandleMediator::setLaunchFromWXReq(const std::optional<std::string>& text) {
    sharedMediator().launchFromWXReq_ = text;
}

std::optional<std::string> QVUnityHandleMediator::launchFromWXReq() { return sharedMediator().launchFromWXReq_; }

void QVUnityHandleMediator::resetForTesting() {
    sharedMediator().wxHandler_.reset();
    sharedMediator().miniProgramHandler_.reset();
    sharedMediator().launchFromWXReq_.reset();
}
