#pragma once
// What every WeChat handler of the payment, login and share plugins does with
// an answer WeChat hands it: a mini program's successful answer leaves its
// message with the host (setLaunchFromWXReq) whoever hears it; an answer the
// handler waits for itself it takes; any other answer of a kind somebody may
// wait for goes to the host's mediator, which passes it to the sender of that
// kind while the sender still waits, and drops it otherwise.
//
// Main thread only.
#include <memory>
#include <optional>

#include "connectors/wechat/WXApiObject.hpp"
#include "host/QVUnityHandleMediator.hpp"

namespace wxanswers {

// The kind of a response, or nullopt for one nobody waits for (a customer
// service chat's, a card list's, ...).
std::optional<QVUnityWXAnswerKind> kindOf(const wechat::BaseResp& resp);

// Routes `resp`, heard by `handler`, as described above.
void route(QVUnityWXAnswerReceiver& handler, const std::shared_ptr<wechat::BaseResp>& resp);

// Makes `sender` the receiver of its kind of answer, once WeChat has taken
// its request (the send's completion reported success).
void recordSender(QVUnityWXAnswerKind kind, const std::shared_ptr<QVUnityWXAnswerReceiver>& sender);

}  // namespace wxanswers
