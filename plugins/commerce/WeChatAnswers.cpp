/*
 * Sorts WeChat answers by their dynamic type and passes them to the shared host mediator. route
 * finds the kind first, whereas routeFor skips that step because the request object already says
 * whose answer it is.
 */
#include "plugins/commerce/WeChatAnswers.hpp"

namespace wxanswers {

std::optional<QVUnityWXAnswerKind> kindOf(const wechat::BaseResp& resp) {
    if (dynamic_cast<const wechat::PayResp*>(&resp)) return QVUnityWXAnswerKind::Payment;
    if (dynamic_cast<const wechat::SendAuthResp*>(&resp)) return QVUnityWXAnswerKind::Authorisation;
    if (dynamic_cast<const wechat::SendMessageToWXResp*>(&resp)) return QVUnityWXAnswerKind::Message;
    if (dynamic_cast<const wechat::WXLaunchMiniProgramResp*>(&resp)) return QVUnityWXAnswerKind::MiniProgram;
    return std::nullopt;
}

void route(const std::shared_ptr<wechat::BaseResp>& resp) {
    if (!resp) return;
    const auto kind = kindOf(*resp);
    if (!kind) return;
    // The message is stored before the mediator runs, so code the mediator calls can already read
    // it. An error code other than 0 stores nothing but is still routed.
    if (*kind == QVUnityWXAnswerKind::MiniProgram && resp->errCode() == 0)
        QVUnityHandleMediator::setLaunchFromWXReq(
            std::static_pointer_cast<wechat::WXLaunchMiniProgramResp>(resp)->extMsg());
    QVUnityHandleMediator::sharedMediator().handleAnswer(*kind, resp);
}

void routeFor(const std::shared_ptr<wechat::BaseReq>& req, const std::shared_ptr<wechat::BaseResp>& resp) {
    if (!resp) return;
    QVUnityHandleMediator::sharedMediator().handleAnswerFor(req, resp);
}

}  // namespace wxanswers
