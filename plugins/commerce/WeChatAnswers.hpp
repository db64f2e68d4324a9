#pragma once
// What every WeChat handler of the payment, login and share plugins does with
// an answer WeChat hands it: a mini program's successful answer leaves its
// message with the host (setLaunchFromWXReq) whoever hears it; an answer of
// a kind somebody may wait for goes to the host's mediator, which ends the
// waiting request it belongs to and drops it otherwise. An answer the
// connector made for one request (a resend never sent, a web login's end)
// ends that request only.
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

// Routes `resp`, heard by a handler, as described above.
void route(const std::shared_ptr<wechat::BaseResp>& resp);
// Routes the connector's answer `resp` made for the request object `req`.
void routeFor(const std::shared_ptr<wechat::BaseReq>& req, const std::shared_ptr<wechat::BaseResp>& resp);

}  // namespace wxanswers
