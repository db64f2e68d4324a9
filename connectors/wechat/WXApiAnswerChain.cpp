// The handler chain: answers carried in the URL's path and query (sign-in,
// payments, cards, web views), and WeChat's requests to confirm the token or
// resend the last request.
#include <algorithm>
#include <cstdint>

#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/WXApiInternal.hpp"
#include "connectors/wechat/WXURLText.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "platform/Bundle.hpp"
#include "platform/Numbers.hpp"

namespace wechat {

namespace {

using detail::classOrNull;
using detail::deliver;
using detail::orNull;
using detail::yesNo;

// Nil comes back for an absent key and also when the text cannot be unescaped, so callers cannot
// tell the two apart.
WXString unescaped(const WXDict& params, const std::string& key) {
    auto s = wxApi_stringForKey(params, key);
    if (!s) return std::nullopt;
    return wxApi_stringByUnescapingFromURLArgument(*s);
}
// Unescaped only when not empty.
WXString unescapedWhenSet(const WXDict& params, const std::string& key) {
    auto s = wxApi_stringForKey(params, key);
    // Nil stays nil and an empty text stays empty, so a field set from this keeps the difference
    // between "absent" and "sent empty".
    if (isEmpty(s)) return s;
    return wxApi_stringByUnescapingFromURLArgument(*s);
}

// Saturates instead of truncating. An error code of 4294967296 would become 0, which reads as
// success, if its upper bits were simply dropped; here it becomes 2147483647. In the same way
// 3000000000 does not turn negative.
std::int32_t clampInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// An errCode that is absent, or whose text has no leading integer, is -1: a
// bare answer is never a success.
std::int32_t errCodeOf(const WXDict& params, const std::string& key) {
    auto it = params.find(key);
    if (it == params.end()) return -1;
    if (auto s = it->second.string()) {
        // The start of the text is checked by hand before leadingInteger is asked. "abc", "-" and
        // "" give -1, while " -2x" passes because a digit follows the blank and the sign. The cast
        // to unsigned char is needed because isspace and isdigit are undefined for negative char
        // values.
        std::size_t i = 0;
        while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
        if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
        if (i >= s->size() || !std::isdigit(static_cast<unsigned char>((*s)[i]))) return -1;
        return clampInt32(leadingInteger(*s));
    }
    // A number that has no integer form falls back to -1 too, in line with the rule for texts.
    if (it->second.isNumber()) return clampInt32(it->second.integer().value_or(-1));
    return -1;
}

// Card and invoice lists: JSON arrays of dictionaries; anything else is skipped.
template <class Item, class Fill>
std::vector<std::shared_ptr<Item>> cardList(const WXDict& params, const std::string& key, Fill fill) {
    // The result can be shorter than the array sent. From [{"card_id":"a"},{"card_id":""},5] only
    // the first element becomes an item: the second has an empty id and the third is not a
    // dictionary.
    std::vector<std::shared_ptr<Item>> out;
    auto text = unescapedWhenSet(params, key);
    if (isEmpty(text)) return out;
    // Exceptions are switched off in this parse. Malformed JSON yields a discarded value, which is
    // not an array, so the caller gets an empty list and the answer is still delivered with its
    // error code.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) return out;
    for (const auto& element : json) {
        if (!element.is_object()) continue;
        // `str` refers to the current element and is valid only during this pass of the loop, so
        // `fill` must use it at once and not keep it.
        auto str = [&](const char* k) { return detail::textMember(element, k); };
        auto item = std::make_shared<Item>();
        item->setCardId(str("card_id"));
        // The id is tested before `fill` runs, so the fill functions can count on an item that has
        // one.
        if (isEmpty(item->cardId())) continue;
        fill(*item, element, str);
        out.push_back(item);
    }
    return out;
}

// A member read as int: a number or a text's leading integer, saturated at
// the ends of the 32-bit range, then kept as the field's unsigned value.
std::uint32_t jsonInt(const nlohmann::json& element, const char* key) {
    // The value passes through the signed range first: -1 ends as 4294967295, and 3000000000 ends
    // as 2147483647. A missing key, null, an array or an object gives 0, unlike errCodeOf, where a
    // missing value counts as a failure.
    auto it = element.find(key);
    if (it == element.end()) return 0;
    if (it->is_number()) return static_cast<std::uint32_t>(platform::saturatingCast<std::int32_t>(it->get<double>()));
    if (it->is_string()) return static_cast<std::uint32_t>(clampInt32(leadingInteger(it->get<std::string>())));
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return 0;
}

using Handler = bool (*)(const std::string& url, const WXDict& params, const std::shared_ptr<WXApiDelegate>&);

// The answer of the request's own kind that says it never reached WeChat;
// null for a kind no page waits on.
std::shared_ptr<BaseResp> notSentAnswerFor(const std::shared_ptr<BaseReq>& req) {
    // Both callers make sure the request is not null. A request kind added here needs the response
    // class its sender expects, since the answer is delivered for that very request.
    constexpr std::int32_t kSentFail = -3;
    std::shared_ptr<BaseResp> resp;
    if (detail::as<SendAuthReq>(req)) resp = std::make_shared<SendAuthResp>();
    else if (detail::as<PayReq>(req)) resp = std::make_shared<PayResp>();
    else if (detail::as<SendMessageToWXReq>(req)) resp = std::make_shared<SendMessageToWXResp>();
    else if (detail::as<WXLaunchMiniProgramReq>(req)) resp = std::make_shared<WXLaunchMiniProgramResp>();
    if (resp) {
        resp->setErrCode(kSentFail);
        resp->setErrStr(std::string("send req fail"));
    }
    return resp;
}

// Sends the last request again, as WeChat asked. When WeChat cannot be
// opened again (it went away meanwhile), the request will never be
// answered: its sender hears so, as its own answer.
void delaySendContextReq(const std::shared_ptr<BaseReq>& contextReq, bool forceScheme,
                         const std::weak_ptr<WXApiDelegate>& delegate) {
    // WeChat can hand back a token when no request is remembered, so the scheduled run may have
    // nothing to send.
    if (!contextReq) {
        wxLogInfo("context req is nil!");
        return;
    }
    wxLogInfo("context req:" + classOrNull(contextReq.get()));
    // The closure owns the request until the send completes, so it can still be matched with its
    // answer, but it holds the delegate only weakly. The `true` marks an auto-resend, which is not
    // remembered as the context request, so the context cleared before scheduling stays clear.
    WXApi::sendReq(contextReq, true, forceScheme, [contextReq, delegate](bool sent) {
        if (sent) return;
        wxLogError("resend context req fail: " + classOrNull(contextReq.get()));
        detail::deliverFor(delegate.lock(), contextReq, notSentAnswerFor(contextReq));
    });
}

// Schedules the resend of `contextReq`. A send within the 0.1 seconds drops
// it, and WeChat, which got only the token, never answers the request: its
// sender hears at the drop that it was never sent, before the new request
// goes out.
void scheduleResend(const std::shared_ptr<BaseReq>& contextReq, bool forceScheme,
                    const std::weak_ptr<WXApiDelegate>& delegate) {
    // One of two closures tells the story of this request: the first when the delay runs out, the
    // second when the run is dropped. Both hold the delegate weakly, so a pending resend does not
    // keep it alive.
    detail::runDelayed([contextReq, forceScheme, delegate] { delaySendContextReq(contextReq, forceScheme, delegate); },
                       [contextReq, delegate] {
                           if (!contextReq) return;
                           wxLogError("resend context req dropped: " + classOrNull(contextReq.get()));
                           detail::deliverFor(delegate.lock(), contextReq, notSentAnswerFor(contextReq));
                       });
}

// A snapshot of the failure, taken when it happens. The launch runs later, when the error is gone
// and the context request may have changed. A missing error code is written into the URL as
// "(null)".
struct RefreshTokenFailure {
    bool isShare = false;
    std::optional<std::int64_t> errCode;
    WXString errMsg;
};

// Reports to WeChat that its token was not accepted, by opening it with an extra URL such as
// "refreshTokenFail/?bundleID=…&isShare=…&errCode=…&errMsg=…". The bundle id and the message are
// escaped, because a "&" or "=" in them would otherwise break the query apart.
void delayLaunchWXWithRefreshTokenFail(const RefreshTokenFailure& failure) {
    wxLogInfo("delay launch wx with refresh token fail");
    auto bundleID = platform::Bundle::mainBundle().bundleIdentifier();
    std::string extra = "refreshTokenFail/?bundleID=" + wxApi_stringByEscapingForURLArgument(orNull(bundleID)) +
                        "&isShare=" + yesNo(failure.isShare) +
                        "&errCode=" + (failure.errCode ? std::to_string(*failure.errCode) : std::string("(null)")) +
                        "&errMsg=" + wxApi_stringByEscapingForURLArgument(orNull(failure.errMsg));
    WXString dataStr;
    bool erased = false;
    // Message data is prepared only for a WeChat that supports universal links. Otherwise
    // `dataStr` stays nil and the launch carries just the extra URL and the token.
    if (WeChatApiUtil::isWXSupportUniversalLinkAPI()) {
        AppCommunicateData data;
        data.setSdkVer(WXApi::getApiVersion());
        if (!WXApi::isDefaultLaunchByScheme()) data.setUniversalLink(WeChatIdentityHandler::registerUniversalLink());
        data.MakeCommand(0);
        bool full = false;
        if (WeChatApiUtil::isWXSupportParseParamsFromURL()) {
            dataStr = data.transferToStringWithDataErasedPtr(&erased);
            wxLogInfo("refresh token transformToUrl data len:" + std::to_string(utf16Length(dataStr)) +
                      ", erased:" + yesNo(erased));
            // The URL alone is enough only when text was produced and nothing had to be left out
            // of it. When something was erased, the shortened text still goes into the URL
            // together with the erased flag, and the complete data goes to the pasteboard as well.
            full = !isEmpty(dataStr) && !erased;
            wxLogInfo(full ? "gen url with full params ok" : "can not gen url params, degrade");
        }
        // A failed pasteboard write is logged but does not stop the launch, since the failure
        // details already travel in the extra URL.
        if (!full && !AppCommunicate::setAppCommunicateData(&data, WeChatIdentityHandler::registerAppID(),
                                                            detail::canReadUserPasteboard())) {
            wxLogError("refresh token fail, set appdata fail");
        }
    }
    auto url = WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl(
        extra, WeChatIdentityHandler::loadTokenFromKeychain(), std::nullopt, dataStr, erased);
    // The outcome is only logged; no delegate is told from here.
    WXApi::launchApplicationWithUrl(url, [url](bool opened) {
        wxLogInfo(std::string("openURL success:") + yesNo(opened) + ", url:" + wxLoggedURL(orNull(url)));
    });
}

// Row 1: WeChat hands back a token for the last universal-link request.
bool handleRefreshToken(const std::string&, const WXDict& params, const std::shared_ptr<WXApiDelegate>& delegate) {
    // Returns true on both paths, so a token answer never reaches the later rows or the message
    // path. On success the remembered request is sent again; on failure WeChat is opened with the
    // reason.
    auto& identity = WeChatIdentityHandler::shareInstance();
    // Taken before the record, which clears the context on success.
    auto contextReq = identity.contextRequest();
    WXError error;
    bool recorded = identity.checkAndRecordTokenToKeychain(unescaped(params, "wechat_auth_token"),
                                                           unescaped(params, "wechat_auth_context_id"), &error);
    if (recorded) {
        identity.clearContext();
        // Not forced to the scheme, so the resend can go by universal link with the token just
        // recorded. If no request was remembered, the scheduled run logs that and ends.
        scheduleResend(contextReq, false, delegate);
        return true;
    }
    wxLogError("check or record token fail, error:Error Domain=" + error.domain +
               " Code=" + std::to_string(error.code) + " \"" + error.localizedDescription + "\"");
    RefreshTokenFailure failure;
    // True only when the remembered request was a SendMessageToWXReq; this is why the request
    // taken before the record is still needed on the failure path.
    failure.isShare = detail::as<SendMessageToWXReq>(contextReq) != nullptr;
    failure.errCode = error.code;
    failure.errMsg = error.localizedDescription;
    detail::runDelayed([failure] { delayLaunchWXWithRefreshTokenFail(failure); });
    return true;
}

// Row 2: WeChat asks for the last request again, by scheme.
bool handleResendContextReqByScheme(const std::string&, const WXDict& params,
                                    const std::shared_ptr<WXApiDelegate>& delegate) {
    wxLogInfo("handle resend context req by scheme");
    auto cid = unescaped(params, "wechat_auth_context_id");
    auto& identity = WeChatIdentityHandler::shareInstance();
    // On a mismatch the context is left in place, so a later answer with the right id can still
    // trigger the resend. Returning false lets the rest of the chain and then the message path
    // look at the URL.
    if (!identity.checkContextID(cid)) {
        wxLogError("cid not match");
        return false;
    }
    // The request must be taken before clearContext, or there would be nothing left to send again.
    auto contextReq = identity.contextRequest();
    identity.clearContext();
    // The `true` forces the URL scheme, as this row's answer demands, where handleRefreshToken
    // leaves the choice open.
    scheduleResend(contextReq, true, delegate);
    return true;
}

// The error code comes from "code" alone: absent gives -1, the literal "authdeny" gives -4, and
// anything else gives 0 with the code stored in the response. So "code=abc&state=s" becomes a
// success with code "abc" and state "s".
bool handleAuth(const std::string&, const WXDict& params, const std::shared_ptr<WXApiDelegate>& delegate) {
    auto code = wxApi_stringForKey(params, "code");
    auto tdiExtInfo = wxApi_stringForKey(params, "tdi_ext_info");
    std::shared_ptr<SendAuthResp> resp;
    // A non-empty "tdi_ext_info" selects the larger response class. Its two buffers are unescaped
    // before the Base64 decoding, because "+", "/" and "=" may arrive percent-escaped and would
    // not decode in that form.
    if (!isEmpty(tdiExtInfo)) {
        auto tdi = std::make_shared<SendTdiAuthResp>();
        tdi->setTdiAuthBuffer(WeChatApiUtil::DecodeWithBase64(unescaped(params, "tdi_auth_buffer")));
        tdi->setTdiExtInfo(tdiExtInfo);
        tdi->setTdiAuthParams(WeChatApiUtil::DecodeWithBase64(unescaped(params, "tdi_auth_params")));
        resp = tdi;
    } else {
        resp = std::make_shared<SendAuthResp>();
    }
    // Runs whatever the user decided, so a denied sign-in can still bring a usable token. It comes
    // before delivery, so a request sent from the delegate's callback already finds the token
    // recorded.
    WXApi::checkAndRecordTokenFromOpenUrlParams(params);
    if (!code) {
        resp->setErrCode(-1);
    } else if (*code == "authdeny") {
        resp->setErrCode(-4);
    } else {
        resp->setErrCode(0);
        resp->setCode(code);
    }
    resp->setErrStr(wxApi_stringForKey(params, "reason"));
    // These three are set only when present, which leaves the response's own defaults in place
    // otherwise. The error text above is set even when nil.
    if (auto v = wxApi_stringForKey(params, "state")) resp->setState(v);
    if (auto v = wxApi_stringForKey(params, "lang")) resp->setLang(v);
    if (auto v = wxApi_stringForKey(params, "country")) resp->setCountry(v);
    // Only the running web login's own answer (its state) ends it, and it is
    // that login's request's alone; any other answer leaves it running.
    auto web = WapAuthHandler::shareWapAuthHandlerInstance();
    if (web->running() && web->answersOwnRequest(resp->state())) {
        // The request is fetched before endWapAuth, so the answer can still be tied to it once the
        // login has ended.
        auto own = web->sendAuthReq();
        web->endWapAuth();
        detail::deliverFor(delegate, own, resp);
        return true;
    }
    deliver(delegate, resp);
    return true;
}

// Delivers a new response with its error code and text, after `fill` set the
// fields of its own class.
template <class Resp, class Fill>
bool deliverResp(const std::shared_ptr<WXApiDelegate>& d, std::int32_t errCode, WXString errStr, Fill&& fill) {
    // `fill` runs before delivery, so the delegate sees a complete response. The result is true
    // whatever the error code says: a failed payment is still an answer that was handled, and the
    // chain stops there.
    auto resp = std::make_shared<Resp>();
    resp->setErrCode(errCode);
    resp->setErrStr(std::move(errStr));
    fill(*resp);
    deliver(d, resp);
    return true;
}
// For answers with no fields of their own: a fill that does nothing.
template <class Resp>
bool deliverResp(const std::shared_ptr<WXApiDelegate>& d, std::int32_t errCode, WXString errStr) {
    return deliverResp<Resp>(d, errCode, std::move(errStr), [](Resp&) {});
}

// The ticket is passed on even when the error code reports a failure. The key here is "errcode" in
// lower case, while other rows read "errCode"; the spelling belongs to each answer and must not be
// unified.
bool handleLaunchWxaRedirectingPage(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return deliverResp<WXLaunchWxaRedirectingPageResp>(
        d, errCodeOf(p, "errcode"), wxApi_stringForKey(p, "errstr"),
        [&](auto& resp) { resp.setTicket(wxApi_stringForKey(p, "ticket")); });
}

// Shared by the two payment kinds, which differ only in their response class. The token is
// recorded first, so it is already in place when the delegate reacts. "ret=0&returnKey=k" gives
// error code 0 and return key "k"; the same answer without "ret" gives -1.
template <class Resp>
bool handlePayLike(const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    WXApi::checkAndRecordTokenFromOpenUrlParams(p);
    return deliverResp<Resp>(d, errCodeOf(p, "ret"), wxApi_stringForKey(p, "notifyStr"),
                             [&](Resp& resp) { resp.setReturnKey(wxApi_stringForKey(p, "returnKey")); });
}
bool handlePay(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return handlePayLike<PayResp>(p, d);
}
bool handleJointPay(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return handlePayLike<WXJointPayResp>(p, d);
}

// No token is recorded and no return key is read, unlike handlePayLike. The text comes from
// "errStr", not "notifyStr".
bool handleOfflinePay(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return deliverResp<WXOfflinePayResp>(d, errCodeOf(p, "ret"), wxApi_stringForKey(p, "errStr"));
}

// The error text is unescaped here, whereas the other payment rows pass it on as it was received.
bool handleQRCodePay(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return deliverResp<WXQRCodePayResp>(d, errCodeOf(p, "errCode"), unescaped(p, "errStr"));
}

// The list may be empty even when the error code is 0, because entries without an id are dropped.
// The element {"card_id":"p1","code":"c","is_succ":1} becomes an item with id "p1", encrypt code
// "c" and state 1. No error text is set.
bool handleAddCard(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    auto resp = std::make_shared<AddCardToWXCardPackageResp>();
    resp->setErrCode(errCodeOf(p, "errCode"));
    resp->setCardAry(cardList<WXCardItem>(p, "addCardInfo", [](WXCardItem& item, const nlohmann::json& e, auto str) {
        item.setExtMsg(str("card_ext"));
        item.setEncryptCode(str("code"));
        item.setCardState(jsonInt(e, "is_succ"));
    }));
    deliver(d, resp);
    return true;
}

// Cards and invoices use the same member names inside the JSON; only the query key and the classes
// differ. The id is set by cardList, so the fill adds just the two remaining fields.
template <class Resp, class Item>
bool handleChoice(const WXDict& p, const char* key, const std::shared_ptr<WXApiDelegate>& d) {
    auto resp = std::make_shared<Resp>();
    resp->setErrCode(errCodeOf(p, "errCode"));
    resp->setCardAry(cardList<Item>(p, key, [](Item& item, const nlohmann::json&, auto str) {
        item.setEncryptCode(str("encrypt_code"));
        item.setAppID(str("app_id"));
    }));
    deliver(d, resp);
    return true;
}
bool handleChooseCard(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return handleChoice<WXChooseCardResp, WXCardItem>(p, "chooseCardInfo", d);
}
bool handleChooseInvoice(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return handleChoice<WXChooseInvoiceResp, WXInvoiceItem>(p, "chooseInvoiceInfo", d);
}

// Like handlePayLike but without the token and the return key, for pages that report only a code
// and a text.
template <class Resp>
bool handleRetNotify(const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return deliverResp<Resp>(d, errCodeOf(p, "ret"), wxApi_stringForKey(p, "notifyStr"));
}
bool handleOpenWebview(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return handleRetNotify<OpenWebviewResp>(p, d);
}
bool handleOpenRankList(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return handleRetNotify<OpenRankListResp>(p, d);
}

bool handleOpenBusinessWebview(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return deliverResp<WXOpenBusinessWebViewResp>(d, errCodeOf(p, "ret"), wxApi_stringForKey(p, "errmsg"),
                                                  [&](auto& resp) {
                                                      // The result is unescaped because it may hold
                                                      // structured text of the page's own, while the error
                                                      // message is passed on as received.
                                                      resp.setResult(unescaped(p, "resultInfo"));
                                                      // The conversion to unsigned wraps, so a type of -1
                                                      // would arrive as 4294967295.
                                                      resp.setBusinessType(
                                                          static_cast<std::uint32_t>(wxApi_integerForKey(p, "type")));
                                                  });
}

// Row 16: one of five typed web views, by "wx_internal_resptype".
bool handleOpenTypeWebView(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    auto type = wxApi_stringForKey(p, "wx_internal_resptype");
    // An absent type matches none of the names, so control then reaches the numeric test further
    // down.
    auto is = [&](const char* name) { return type && *type == name; };
    if (is("subscribemessage")) {
        return deliverResp<WXSubscribeMsgResp>(
            d, errCodeOf(p, "ret"), wxApi_stringForKey(p, "errmsg"), [&](auto& resp) {
                resp.setOpenId(wxApi_stringForKey(p, "openid"));
                resp.setTemplateId(wxApi_stringForKey(p, "template_id"));
                resp.setAction(wxApi_stringForKey(p, "action"));
                resp.setScene(static_cast<std::uint32_t>(wxApi_integerForKey(p, "scene")));
                resp.setReserved(wxApi_stringForKey(p, "reserved"));
            });
    }
    // Generic over the response class, since three answers share exactly these two fields. Each
    // call passes a new object of its own class, and no error text is set.
    auto order = [&](auto resp) {
        resp->setErrCode(errCodeOf(p, "ret"));
        resp->setWxOrderId(wxApi_stringForKey(p, "wx_order_id"));
        deliver(d, resp);
        return true;
    };
    if (is("invoice_auth_insert")) return order(std::make_shared<WXInvoiceAuthInsertResp>());
    if (is("nontaxpay")) return order(std::make_shared<WXNontaxPayResp>());
    if (is("payinsurance")) return order(std::make_shared<WXPayInsuranceResp>());
    // The numeric form is tried only when there is no text, or an empty one, under the key; there
    // 5 means the same as the name "subscribeminiprogrammsg". A text with another name is not read
    // as a number.
    bool miniProgramMsg = isEmpty(type) ? wxApi_integerForKey(p, "wx_internal_resptype") == 5
                                        : *type == "subscribeminiprogrammsg";
    if (miniProgramMsg) {
        return deliverResp<WXSubscribeMiniProgramMsgResp>(
            d, errCodeOf(p, "ret"), wxApi_stringForKey(p, "errmsg"), [&](auto& resp) {
                resp.setOpenId(unescaped(p, "openid"));
                resp.setUnionId(unescaped(p, "unionid"));
                resp.setNickName(unescaped(p, "nickname"));
            });
    }
    // An unknown type is not claimed, so the rest of the chain and then the message path still get
    // the URL.
    return false;
}

// Both texts are unescaped only when they hold something, so an extra message sent empty arrives
// empty rather than nil.
bool handleChannelStartLive(const std::string&, const WXDict& p, const std::shared_ptr<WXApiDelegate>& d) {
    return deliverResp<WXChannelStartLiveResp>(d, errCodeOf(p, "errCode"), unescapedWhenSet(p, "errStr"),
                                               [&](auto& resp) { resp.setExtMsg(unescapedWhenSet(p, "extMsg")); });
}

struct ChainEntry {
    const char* api;  // nullptr: the web login, which recognises its own URLs
    // Null exactly when `api` is null; offerToHandlerChain must therefore test `api` before it
    // calls this.
    Handler handler;
};

// Tried from top to bottom, and the first handler to return true ends the search. The row numbers
// in the handlers' comments are positions in this table, counted from 1 with the web login as row
// 9, so an insertion shifts them.
const ChainEntry kChain[] = {
    {"refreshToken", handleRefreshToken},
    {"resendContextReqByScheme", handleResendContextReqByScheme},
    {"oauth", handleAuth},
    {"launchwxaredirectingpage", handleLaunchWxaRedirectingPage},
    {"pay", handlePay},
    {"jointpay", handleJointPay},
    {"offlinepay", handleOfflinePay},
    {"openQRCodePay", handleQRCodePay},
    {nullptr, nullptr},
    {"cardPackage", handleAddCard},
    {"choosecard", handleChooseCard},
    {"chooseinvoice", handleChooseInvoice},
    {"openwebview", handleOpenWebview},
    {"openbusinesswebview", handleOpenBusinessWebview},
    {"openranklist", handleOpenRankList},
    {"opentypewebview", handleOpenTypeWebView},
    {"channelStartLive", handleChannelStartLive},
};

}  // namespace

// Used by the sign-in and payment answers, which may bring a token along with their result. The
// null error pointer means a failed record passes without a word, and the answer is delivered all
// the same. On success the remembered request is dropped, since it needs no resend.
void WXApi::checkAndRecordTokenFromOpenUrlParams(const WXDict& params) {
    auto& identity = WeChatIdentityHandler::shareInstance();
    if (identity.checkAndRecordTokenToKeychain(unescaped(params, "wechat_auth_token"),
                                               unescaped(params, "wechat_auth_context_id"), nullptr)) {
        identity.clearContext();
    }
}

namespace detail {

WXDict answerParams(const std::string& url) {
    WXDict out;
    // The query is split while still escaped, so a "%26" inside a value does not end it. Handlers
    // then unescape just the keys that need it. Should a key come twice, the later value replaces
    // the earlier one.
    for (auto& [k, v] : WeChatApiUtil::parseURLParams(platform::rawQueryOf(url))) out[k] = WXValue(v);
    return out;
}

// False means that no row took the URL, and handleOpenURL then looks for a message in the URL data
// or on the pasteboard.
bool offerToHandlerChain(const std::string& url, const WXDict& params, const std::shared_ptr<WXApiDelegate>& delegate) {
    for (const auto& entry : kChain) {
        if (!entry.api) {
            // The web login is asked with the whole URL instead of an API name, and its row has no
            // handler to call, so the loop must move on here when it declines.
            if (WapAuthHandler::shareWapAuthHandlerInstance()->handleWapOAuthOpenUrl(url)) return true;
            continue;
        }
        if (!WXApi::isURLContainApi(entry.api, url)) continue;
        // A matching API name is not enough to stop the search. The resend and typed web view
        // handlers can return false, and then the rows below are still tried.
        if (entry.handler(url, params, delegate)) return true;
    }
    return false;
}

}  // namespace detail

}  // namespace wechat
