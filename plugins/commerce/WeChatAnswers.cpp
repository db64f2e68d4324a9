#include "plugins/commerce/WeChatAnswers.hpp"

namespace wxanswers {

std::optional<QVUnityWXAnswerKind> kindOf(const wechat::BaseResp& resp) {
    if (dynamic_cast<const wechat::PayResp*>(&resp)) return QVUnityWXAnswerKind::Payment;
    if (dynamic_cast<const wechat::SendAuthResp*>(&resp)) return QVUnityWXAnswerKind::Authorisation;
    if (dynamic_cast<const wechat::SendMessageToWXResp*>(&resp)) return QVUnityWXAnswerKind::Message;
    if (dynamic_cast<const wechat::WXLaunchMiniProgramResp*>(&resp)) return QVUnityWXAnswerKind::MiniProgram;
    return std::nullopt;
}

void route(QVUnityWXAnswerReceiver& handler, const std::shared_ptr<wechat::BaseResp>& resp) {
    if (!resp) return;
    const auto kind = kindOf(*resp);
    if (!kind) return;
    if (*kind == QVUnityWXAnswerKind::MiniProgram && resp->errCode() == 0)
        QVUnityHandleMediator::setLaunchFromWXReq(
            std::static_pointer_cast<wechat::WXLaunchMiniProgramResp>(resp)->extMsg());
    if (handler.qvunity_waitsForAnswer(*kind)) return handler.qvunity_handleAnswer(*kind, resp);
    QVUnityHandleMediator::sharedMediator().handleAnswer(*kind, resp);
}

void recordSender(QVUnityWXAnswerKind kind, const std::shared_ptr<QVUnityWXAnswerReceiver>& sender) {
    QVUnityHandleMediator::sharedMediator().setQvunity_answerReceiver(kind, sender);
}

}  // namespace wxanswers
