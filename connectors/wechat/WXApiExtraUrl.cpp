// Launch-URL builders of WXApi.
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WXSupport.hpp"

namespace wechat {

namespace {

using detail::as;
using detail::fail;

// Logs `message`; no launch URL.
WXString refuseURL(const std::string& message) {
    // Builders can refuse in one statement, as in "return refuseURL(...)": the reason goes to the
    // log, and the caller sees only an empty optional.
    wxLogError(message);
    return std::nullopt;
}

// A missing string is escaped as an empty one, so a builder that appends the parameter
// unconditionally keeps its name in the URL with nothing after the equals sign.
std::string esc(const WXString& s) { return wxApi_stringByEscapingForURLArgument(s.value_or("")); }
std::string num(std::uint64_t v) { return std::to_string(v); }

// Values that go into a query unescaped may not carry query syntax.
bool safeRaw(const WXString& s) {
    // A missing value passes, because there is nothing to break the query. Code that dereferences
    // the string afterwards needs its own emptiness check first.
    if (!s) return true;
    // Only the separators and ASCII whitespace are refused. A percent sign passes, so "a%20b" is
    // accepted and goes out as it stands, while "a b" and "a=b" are not.
    for (char c : *s)
        if (c == '&' || c == '#' || c == '?' || c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
            c == '\f' || c == '\v')
            return false;
    return true;
}
// A text a request must carry: present, not empty and at most `limit` UTF-16
// units; otherwise logs "<tag>: <name>.length = 0" or "... too long".
bool requiredText(const WXString& value, std::size_t limit, const std::string& tag, const char* name) {
    // Emptiness is tested before length, so a missing value is logged as length 0. The limit
    // itself is still allowed: with a limit of 1024, 1024 units pass and 1025 fail.
    if (isEmpty(value)) return fail(tag + ": " + name + ".length = 0");
    if (utf16Length(value) > limit) return fail(tag + ": " + name + ".length too long");
    return true;
}
// The same for a request that may be absent.
template <class R, class Get>
bool requiredText(const std::shared_ptr<R>& req, Get get, std::size_t limit, const std::string& tag, const char* name) {
    // The getter arrives as a member pointer and is called only on a present request. A null
    // request becomes an empty value and is logged as length 0 of the named field, so callers need
    // no null check of their own.
    return requiredText(req ? ((*req).*get)() : WXString(), limit, tag, name);
}

std::string rawMessage(const char* name) { return std::string(name) + " contains characters that are not allowed in a URL"; }
WXString refuseRawURL(const char* name) { return refuseURL(rawMessage(name)); }

// Goes through the public builder, so the path is spelled in one place. The query is inserted
// there unchanged, which is why callers encode it first. The types in use here are 1 for subscribe
// messages, 2 for invoice insertion, 3 for nontax pay, 4 for insurance pay and 5 for mini program
// messages.
WXString openType(int type, const std::string& query) {
    auto req = std::make_shared<WXOpenTypeWebViewReq>();
    req->setType(type);
    req->setQuery(query);
    return WXApi::genOpenTypeWebViewExtraUrl(req);
}

WXString cardJSON(const std::string& path, const nlohmann::json& dict) {
    if (dict.empty()) return refuseURL("dict is empty");
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8. Catching it turns bad card text into a
        // refusal instead of an exception in the caller. The argument 2 is the indent, so the text
        // contains line breaks and spaces that must be escaped below.
        text = dict.dump(2);
    } catch (...) {
        return refuseURL("json invaild");
    }
    // Path and JSON are escaped together as one URL, unlike the other builders, which escape value
    // by value. The fields put into the dictionary must therefore not be escaped beforehand.
    return wxApi_stringByEscapingWholeURL(path + text);
}

}  // namespace

WXString WXApi::genOpenTypeWebViewExtraUrl(const std::shared_ptr<WXOpenTypeWebViewReq>& req) {
    // A null request is refused here without a log entry.
    if (!req) return std::nullopt;
    return "opentypewebview/?type=" + std::to_string(req->type()) + "&query=" + req->query().value_or("");
}

WXString WXApi::genAuthReqExtraUrl(const std::shared_ptr<SendAuthReq>& req, const AppCommunicateData*) {
    if (!req) return refuseURL("req is nil!");
    if (isEmpty(req->scope())) return refuseURL("scope invaild");
    // tdi is set only when the request is a SendTdiAuthReq; for a plain SendAuthReq the extra
    // parameter is skipped. Its text is checked before the URL is built because it is appended
    // unescaped at the end.
    auto tdi = as<SendTdiAuthReq>(req);
    if (tdi && !safeRaw(tdi->tdiExtInfo())) return refuseRawURL("tdiExtInfo");
    // These four parameters are present even when state is missing. A scope of "abc" with no state
    // and both flags off gives auth/?scope=abc&state=&isOption1=0&nonautomatic=0. The two optional
    // parameters below appear only when they have text.
    std::string url = "auth/?scope=" + esc(req->scope()) + "&state=" + esc(req->state()) +
                      "&isOption1=" + (req->isOption1() ? "1" : "0") + "&nonautomatic=" + (req->nonautomatic() ? "1" : "0");
    if (!isEmpty(req->extData())) url += "&extData=" + esc(req->extData());
    if (tdi && !isEmpty(tdi->tdiExtInfo())) url += "&tdi_ext_info=" + *tdi->tdiExtInfo();
    return url;
}

WXString WXApi::genLaunchWxaRedirectingPageReq(const std::shared_ptr<WXLaunchWxaRedirectingPageReq>& req) {
    if (!req) return refuseURL("req is nil!");
    // This test has to come before safeRaw, which accepts a missing value; after it the ticket can
    // be dereferenced.
    if (isEmpty(req->ticket())) return refuseURL("ticket invalid");
    if (!safeRaw(req->ticket())) return refuseRawURL("ticket");
    return "launchwxaredirectingpage/?ticket=" + *req->ticket();
}

namespace {
// Shared by the ordinary and the joint payment, which differ only in the path. R needs the getters
// used here and no common base class.
template <class R>
WXString payUrl(const std::shared_ptr<R>& req, const char* path) {
    // The checks stop at the first missing field, so one refusal logs one reason. The time stamp
    // is not among them: a value of 0 goes out as timeStamp=0.
    if (!req) return refuseURL("req is nil!");
    if (isEmpty(req->package())) return refuseURL("package is nil");
    if (isEmpty(req->partnerId())) return refuseURL("partnerId is nil");
    if (isEmpty(req->prepayId())) return refuseURL("prepayId is nil");
    if (isEmpty(req->sign())) return refuseURL("sign is nil");
    if (isEmpty(req->nonceStr())) return refuseURL("nonceStr is nil");
    // signType is a constant of the URL and is not read from the request, so the signature passed
    // in has to be a SHA1 one.
    return std::string(path) + "nonceStr=" + esc(req->nonceStr()) + "&package=" + esc(req->package()) +
           "&partnerId=" + esc(req->partnerId()) + "&prepayId=" + esc(req->prepayId()) +
           "&timeStamp=" + num(req->timeStamp()) + "&sign=" + esc(req->sign()) + "&signType=SHA1";
}

template <class R>
WXString doubleEncoded(const std::shared_ptr<R>& req, int type) {
    if (!req || isEmpty(req->urlString())) return refuseURL("url string is null");
    // The address is encoded once as the value of url, then the whole "url=..." text again as the
    // value of the outer query. With percent-encoding, "a&b" becomes "url=a%26b" and then
    // "url%3Da%2526b", so the receiver has to decode twice. Dropping either pass would let the
    // address's own separators split a query.
    return openType(type, wxApi_stringByEncodeUrl("url=" + wxApi_stringByEncodeUrl(*req->urlString())));
}

// Gives a yes or no in the form of an optional: no value means refused and already logged. Lengths
// from 1 to 1024 UTF-16 units pass.
WXString groupIdCheck(const WXString& groupId) {
    auto len = utf16Length(groupId);
    if (len < 1 || len > 1024)
        return refuseURL("groupId[length:" + std::to_string(len) + "] invaild, limit length[1024]");
    // The string only signals acceptance by being present, so callers must test for a value and
    // not for text.
    return std::string();
}
}  // namespace

WXString WXApi::genPayReqExtraUrl(const std::shared_ptr<PayReq>& req) { return payUrl(req, "pay/?"); }
WXString WXApi::genJointPayReqExtraUrl(const std::shared_ptr<WXJointPayReq>& req) { return payUrl(req, "jointpay/?"); }

WXString WXApi::genOffileOfflinePayReqExtraUrl(const std::shared_ptr<WXOfflinePayReq>& req) {
    // The URL carries no parameters; the request only has to exist.
    if (!req) return refuseURL("req is nil!");
    return std::string("offlinepay/");
}

WXString WXApi::genNontaxPayReqExtraUrl(const std::shared_ptr<WXNontaxPayReq>& req) { return doubleEncoded(req, 3); }
WXString WXApi::genPayInsuranceReqExtraUrl(const std::shared_ptr<WXPayInsuranceReq>& req) { return doubleEncoded(req, 4); }
WXString WXApi::genInvoiceAuthInsertReqExtraUrl(const std::shared_ptr<WXInvoiceAuthInsertReq>& req) {
    return doubleEncoded(req, 2);
}

WXString WXApi::genQRCodePayExtraUrl(const std::shared_ptr<WXQRCodePayReq>& req) {
    // A null request and an empty code share one message. Both limits below count UTF-16 units
    // before escaping, so the finished URL can be longer than they suggest.
    if (!req || isEmpty(req->codeContent())) return refuseURL("codeContent is  null");
    if (utf16Length(req->codeContent()) > 10240) return refuseURL("codeContent length is over limit 10240");
    if (utf16Length(req->extraMsg()) > 10240) return refuseURL("extraMsg length  is over limit 10240");
    return "openQRCodePay/?codeContent=" + esc(req->codeContent()) + "&extraMsg=" + esc(req->extraMsg());
}

WXString WXApi::genAddCardToWXCardPackageReqExtraUrl(const std::shared_ptr<AddCardToWXCardPackageReq>& req) {
    if (!req) return refuseURL("req is nil!");
    const auto& cards = req->cardAry();
    // From 1 to 40 cards are accepted; one card outside the rules below refuses the whole request.
    if (cards.empty() || cards.size() > 40) return refuseURL("card ary count invaild");
    nlohmann::json dict = nlohmann::json::object();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto& card = cards[i];
        // A null entry is reported with the same message as a bad id, so the log does not tell the
        // two apart.
        if (!card) return refuseURL("card id length invaild");
        auto idLen = utf16Length(card->cardId());
        if (idLen < 1 || idLen > 1024) return refuseURL("card id length invaild");
        if (utf16Length(card->extMsg()) > 2048) return refuseURL("extMsg invaild");
        // This writes to the caller's card: a missing extension text is replaced by an empty
        // string, so the dereference below is valid and the JSON gets an "ext" entry for this card
        // too. Cards handled before a later refusal stay changed.
        if (isEmpty(card->extMsg())) card->setExtMsg(std::string());
        // The index ties the two entries of a card together: the first card gives "id0" and
        // "ext0", the second "id1" and "ext1".
        dict["id" + std::to_string(i)] = *card->cardId();
        dict["ext" + std::to_string(i)] = *card->extMsg();
    }
    return cardJSON("cardpackage/?", dict);
}

WXString WXApi::genChooseCardReqExtraUrl(const std::shared_ptr<WXChooseCardReq>& req) {
    if (!req) return refuseURL("req is nil!");
    // Text fields without content are left out of the JSON, while shopID, canMultiSelect and
    // timeStamp go in whatever their value. The dictionary is therefore not empty when it reaches
    // cardJSON.
    nlohmann::json d = nlohmann::json::object();
    if (!isEmpty(req->appID())) d["appID"] = *req->appID();
    d["shopID"] = req->shopID();
    d["canMultiSelect"] = req->canMultiSelect();
    if (!isEmpty(req->cardType())) d["cardType"] = *req->cardType();
    if (!isEmpty(req->cardTpID())) d["cardTpID"] = *req->cardTpID();
    if (!isEmpty(req->signType())) d["signType"] = *req->signType();
    if (!isEmpty(req->cardSign())) d["cardSign"] = *req->cardSign();
    d["timeStamp"] = req->timeStamp();
    if (!isEmpty(req->nonceStr())) d["nonceStr"] = *req->nonceStr();
    return cardJSON("choosecard/?", d);
}

WXString WXApi::genChooseInvoiceReqExtraUrl(const std::shared_ptr<WXChooseInvoiceReq>& req) {
    if (!req) return refuseURL("req is nil!");
    nlohmann::json d = nlohmann::json::object();
    if (!isEmpty(req->appID())) d["appID"] = *req->appID();
    d["shopID"] = req->shopID();
    // Multiple selection and the card type are fixed for invoices and not taken from the request.
    // The other fields follow the rule of genChooseCardReqExtraUrl: text only when present,
    // numbers in any case.
    d["canMultiSelect"] = 1;
    d["cardType"] = "INVOICE";
    if (!isEmpty(req->signType())) d["signType"] = *req->signType();
    if (!isEmpty(req->cardSign())) d["cardSign"] = *req->cardSign();
    d["timeStamp"] = req->timeStamp();
    if (!isEmpty(req->nonceStr())) d["nonceStr"] = *req->nonceStr();
    return cardJSON("chooseinvoice/?", d);
}

WXString WXApi::genOpenWebviewExtralUrl(const std::shared_ptr<OpenWebviewReq>& req) {
    if (!req) return refuseURL("req is nil!");
    // Only the upper bound is checked, on the address before encoding; exactly 10240 units still
    // pass.
    if (utf16Length(req->url()) > 10240) return refuseURL("url length over limit[10240]");
    return "openwebview/?url=" + wxApi_stringByEncodeUrl(req->url().value_or(""));
}

WXString WXApi::genOpenBusinessWebviewExtraUrl(const std::shared_ptr<WXOpenBusinessWebViewReq>& req) {
    if (!req) return refuseURL("req is nil!");
    std::string url = "openbusinesswebview/?type=" + num(req->businessType());
    const auto& q = req->queryInfoDic();
    // Only a JSON object with at least one entry is sent; null, an array or an empty object leaves
    // the URL with the type alone.
    if (q.is_object() && !q.empty()) {
        try {
            // The right-hand side is complete before anything is appended, so when dump throws,
            // url still holds just the path and type and remains usable.
            url += "&query=" + wxApi_stringByEncodeUrl(q.dump(2));
        } catch (...) {
            // A dictionary without a JSON form leaves the query out.
        }
    }
    return url;
}

WXString WXApi::genOpenRankListExtraUrl(const std::shared_ptr<OpenRankListReq>& req) {
    if (!req) return refuseURL("req is nil!");
    return std::string("openranklist/");
}

namespace {
// Checks shared by creating and joining a chat room, in the order they log.
template <class R>
bool chatRoomChecks(const std::shared_ptr<R>& req) {
    if (!req) return fail("req is nil!");
    // groupIdCheck has logged the reason itself, so nothing is added here. Passing it also
    // guarantees an id of at least one unit, which both builders dereference.
    if (!groupIdCheck(req->groupId())) return false;
    // Decided at compile time: a request type with a chatRoomName getter gets this check, and for
    // a type without one the branch is dropped. That lets one template serve both requests.
    if constexpr (requires { req->chatRoomName(); }) {
        if (utf16Length(req->chatRoomName()) > 512) return fail("chatRoomName length over limit[512]");
    }
    if (utf16Length(req->chatRoomNickName()) > 512) return fail("chatRoomNickName length over limit[512]");
    if (utf16Length(req->extMsg()) > 2048) return fail("extMsg length over limit[2048]");
    // Only the id and the extension text are checked for query syntax, because the builders append
    // those two unescaped. The names go through esc and may contain such characters.
    if (!safeRaw(req->groupId())) return fail(rawMessage("groupId"));
    if (!safeRaw(req->extMsg())) return fail(rawMessage("extMsg"));
    return true;
}
}  // namespace

WXString WXApi::genCreateChatRoomExtraUrl(const std::shared_ptr<CreateChatRoomReq>& req) {
    if (!chatRoomChecks(req)) return std::nullopt;
    // Optional parameters are left out when empty. Group "g1" with the nickname "Al" and nothing
    // else gives createchatroom/?groupid=g1&chatroomnickname=Al.
    std::string url = "createchatroom/?groupid=" + *req->groupId();
    if (!isEmpty(req->chatRoomName())) url += "&chatroomname=" + esc(req->chatRoomName());
    if (!isEmpty(req->chatRoomNickName())) url += "&chatroomnickname=" + esc(req->chatRoomNickName());
    if (!isEmpty(req->extMsg())) url += "&extmsg=" + *req->extMsg();
    return url;
}

WXString WXApi::genJoinChatRoomExtraUrl(const std::shared_ptr<JoinChatRoomReq>& req) {
    // The reason has been logged by the checks, so the refusal is returned without another
    // message.
    if (!chatRoomChecks(req)) return std::nullopt;
    std::string url = "joinchatroom/?groupid=" + *req->groupId();
    if (!isEmpty(req->chatRoomNickName())) url += "&chatroomnickname=" + esc(req->chatRoomNickName());
    if (!isEmpty(req->extMsg())) url += "&extmsg=" + *req->extMsg();
    return url;
}

WXString WXApi::genHandleScanResultExtraUrl(const std::shared_ptr<WXHandleScanResultReq>& req) {
    std::string url = "handlescanresult/";
    // A null request or an empty result is not refused here: the path alone is the launch URL,
    // without even the question mark.
    if (req && !isEmpty(req->scanResult())) url += "?result=" + esc(req->scanResult());
    return url;
}

WXString WXApi::gensubscribeMsg(const std::shared_ptr<WXSubscribeMsgReq>& req) {
    if (!req) return refuseURL("req is nil!");
    if (utf16Length(req->templateId()) > 10240) return refuseURL("templateId length over limit[10240]");
    // Both texts are joined unescaped into the inner query, and encoding that query as a whole
    // would not stop them from adding fields. A templateId of "T&scene=9" would bring a second
    // scene, so it is refused.
    if (!safeRaw(req->templateId())) return refuseRawURL("templateId");
    if (!safeRaw(req->reserved())) return refuseRawURL("reserved");
    // The inner query is encoded once, to travel as the single query value of type 1. Scene 5 with
    // template "T" and no reserved text starts out as scene=5&template_id=T&reserved= before that.
    // The cast prints the scene as a signed 32-bit number.
    return openType(1, wxApi_stringByEncodeUrl("scene=" + std::to_string(static_cast<std::int32_t>(req->scene())) +
                                               "&template_id=" + req->templateId().value_or("") +
                                               "&reserved=" + req->reserved().value_or("")));
}

WXString WXApi::genLaunchMiniProgramExtraUrl(const std::shared_ptr<WXLaunchMiniProgramReq>& req, const AppCommunicateData*) {
    if (!req) return refuseURL("req is nil!");
    if (isEmpty(req->userName())) return refuseURL("userName invaild");
    // 2 is the highest program type accepted.
    if (req->miniProgramType() > 2) return refuseURL("miniProgramType invaild");
    if (!safeRaw(req->userName())) return refuseRawURL("userName");
    // userName goes in raw, which is why it was checked above. path and extMsg are escaped, so a
    // path may have a query of its own, and both parameters stay in the URL when empty.
    return "jumpWxa/?userName=" + *req->userName() + "&path=" + esc(req->path()) +
           "&miniProgramType=" + num(req->miniProgramType()) + "&extMsg=" + esc(req->extMsg());
}

WXString WXApi::genHandleSubscribeMiniProgramMsgReqExtraUrl(const std::shared_ptr<WXSubscribeMiniProgramMsgReq>& req) {
    if (!req || isEmpty(req->miniProgramAppid())) return refuseURL("miniprogram appid is nil");
    // The appid is checked although the query is encoded afterwards: an "&" in it would become a
    // separate field once the receiver decodes the query.
    if (!safeRaw(req->miniProgramAppid())) return refuseRawURL("miniProgramAppid");
    return openType(5, wxApi_stringByEncodeUrl("miniProgramAppid=" + *req->miniProgramAppid()));
}

WXString WXApi::genOpenBusinessViewExtraUrl(const std::shared_ptr<WXOpenBusinessViewReq>& req) {
    if (!req) return refuseURL("req is nil!");
    if (isEmpty(req->businessType())) return refuseURL("businessType invaild");
    // Only businessType is restricted, since query and extInfo are escaped below and may contain
    // separators.
    if (!safeRaw(req->businessType())) return refuseRawURL("businessType");
    return "jumpFakeNativeWxa/?businessType=" + *req->businessType() + "&query=" + esc(req->query()) +
           "&extInfo=" + esc(req->extInfo());
}

WXString WXApi::genSendMessageToWXReqExtraUrl(const std::shared_ptr<SendMessageToWXReq>& req, const AppCommunicateData*) {
    // Only scene 3, a message to one specified session, needs both ids, the sender's being tested
    // first. Other scenes, and a null request, get the fixed path. Nothing of the message itself
    // is put into the URL.
    if (req && req->scene() == 3) {
        if (isEmpty(req->openID())) return refuseURL("send specifiedSession baseReq.openId can not be null");
        if (isEmpty(req->toUserOpenId())) return refuseURL("send specifiedSession toUserOpenId can not be null");
    }
    return std::string("sendreq/?");
}

WXString WXApi::genFinderShareVideoExtraUrl(const std::shared_ptr<WXChannelShareVideoReq>& req) {
    // The identifier is required but not part of the URL, so a valid request gives the same text
    // whatever its content.
    if (!req || isEmpty(req->localIdentifier())) return refuseURL("ShareVideo: localIdentifier.length = 0");
    return std::string("finderShareVideo/?");
}

WXString WXApi::genFinderOpenProfileExtraUrl(const std::shared_ptr<WXChannelOpenProfileReq>& req) {
    // requiredText handles a null request and logs the reason. The name has to be 1 to 1024 units
    // long, yet it does not appear in the URL.
    if (!requiredText(req, &WXChannelOpenProfileReq::userName, 1024, "OpenProfile", "userName")) return std::nullopt;
    return std::string("finderOpenProfile/?");
}

namespace {
template <class R>
bool feedChecks(const std::shared_ptr<R>& req, const std::string& tag) {
    // The second check runs only when the first one passes, so a request without either id logs
    // just feedID. The tag names the calling builder in that message.
    return requiredText(req, &R::feedID, 1024, tag, "feedID") && requiredText(req, &R::nonceID, 1024, tag, "nonceID");
}
}  // namespace

WXString WXApi::genFinderOpenLiveExtraUrl(const std::shared_ptr<WXChannelOpenLiveReq>& req) {
    if (!feedChecks(req, "OpenLive")) return std::nullopt;
    return std::string("finderOpenLive/?");
}

WXString WXApi::genFinderOpenFeedExtraUrl(const std::shared_ptr<WXChannelOpenFeedReq>& req) {
    if (!feedChecks(req, "OpenFeed")) return std::nullopt;
    return std::string("finderOpenFeed/?");
}

WXString WXApi::genOpenCustomerServiceExtraUrl(const std::shared_ptr<WXOpenCustomerServiceReq>& req) {
    using R = WXOpenCustomerServiceReq;
    // url is checked before corpid, and only the first failure is logged. Neither value is added
    // to the URL.
    if (!requiredText(req, &R::url, 10240, "OpenCustomerService", "url") ||
        !requiredText(req, &R::corpid, 10240, "OpenCustomerService", "corpid"))
        return std::nullopt;
    return std::string("customerService/?");
}

WXString WXApi::genFinderOpenEventExtraUrl(const std::shared_ptr<WXChannelOpenEventReq>& req) {
    using R = WXChannelOpenEventReq;
    // The limit is 10240 units here, ten times that of the profile and feed checks.
    if (!requiredText(req, &R::userName, 10240, "OpenEvent", "userName") ||
        !requiredText(req, &R::eventId, 10240, "OpenEvent", "eventId"))
        return std::nullopt;
    return std::string("finderOpenEvent/?");
}

WXString WXApi::genChannelStartLiveExtraUrl(const std::shared_ptr<WXChannelStartLiveReq>& req) {
    // There is no upper length limit. The JSON is neither parsed nor checked; escaping keeps its
    // quotes and separators inside the one parameter.
    if (!req || isEmpty(req->liveJsonInfo())) return refuseURL("ChannelStartLive: liveJsonInfo.length = 0");
    return "channelStartLive/?liveJsonInfo=" + esc(req->liveJsonInfo());
}

WXString WXApi::genChannelBindExtraUrl(const std::shared_ptr<WXChannelBindReq>& req) {
    if (!req) return refuseURL("req is nil!");
    return std::string("channelBind/?");
}

WXString WXApi::genGetA8KeyExtraUrl(const std::shared_ptr<WXGetA8KeyReq>& req) {
    if (!req) return refuseURL("req is nil!");
    return std::string("opensdkGeta8Key/?");
}

// Picks the builder by the request's actual type. The first match wins, so a new type derived from
// a listed one needs its line above its base.
WXString WXApi::genExtraUrlByReq(const std::shared_ptr<BaseReq>& req, const AppCommunicateData* appData) {
    // A SendTdiAuthReq is caught here as well; genAuthReqExtraUrl looks for its extra field
    // itself.
    if (auto r = as<SendAuthReq>(req)) return genAuthReqExtraUrl(r, appData);
    if (auto r = as<WXLaunchWxaRedirectingPageReq>(req)) return genLaunchWxaRedirectingPageReq(r);
    if (auto r = as<PayReq>(req)) return genPayReqExtraUrl(r);
    if (auto r = as<WXJointPayReq>(req)) return genJointPayReqExtraUrl(r);
    if (auto r = as<WXOfflinePayReq>(req)) return genOffileOfflinePayReqExtraUrl(r);
    if (auto r = as<WXNontaxPayReq>(req)) return genNontaxPayReqExtraUrl(r);
    if (auto r = as<WXPayInsuranceReq>(req)) return genPayInsuranceReqExtraUrl(r);
    if (auto r = as<WXQRCodePayReq>(req)) return genQRCodePayExtraUrl(r);
    if (auto r = as<AddCardToWXCardPackageReq>(req)) return genAddCardToWXCardPackageReqExtraUrl(r);
    if (auto r = as<WXChooseCardReq>(req)) return genChooseCardReqExtraUrl(r);
    if (auto r = as<WXChooseInvoiceReq>(req)) return genChooseInvoiceReqExtraUrl(r);
    if (auto r = as<OpenWebviewReq>(req)) return genOpenWebviewExtralUrl(r);
    if (auto r = as<WXOpenBusinessWebViewReq>(req)) return genOpenBusinessWebviewExtraUrl(r);
    if (auto r = as<OpenRankListReq>(req)) return genOpenRankListExtraUrl(r);
    if (auto r = as<CreateChatRoomReq>(req)) return genCreateChatRoomExtraUrl(r);
    if (auto r = as<JoinChatRoomReq>(req)) return genJoinChatRoomExtraUrl(r);
    if (auto r = as<WXHandleScanResultReq>(req)) return genHandleScanResultExtraUrl(r);
    if (auto r = as<WXSubscribeMsgReq>(req)) return gensubscribeMsg(r);
    if (auto r = as<WXLaunchMiniProgramReq>(req)) return genLaunchMiniProgramExtraUrl(r, appData);
    if (auto r = as<WXInvoiceAuthInsertReq>(req)) return genInvoiceAuthInsertReqExtraUrl(r);
    if (auto r = as<WXSubscribeMiniProgramMsgReq>(req)) return genHandleSubscribeMiniProgramMsgReqExtraUrl(r);
    if (auto r = as<WXOpenBusinessViewReq>(req)) return genOpenBusinessViewExtraUrl(r);
    if (auto r = as<SendMessageToWXReq>(req)) return genSendMessageToWXReqExtraUrl(r, appData);
    if (auto r = as<WXChannelShareVideoReq>(req)) return genFinderShareVideoExtraUrl(r);
    if (auto r = as<WXChannelOpenProfileReq>(req)) return genFinderOpenProfileExtraUrl(r);
    if (auto r = as<WXChannelOpenLiveReq>(req)) return genFinderOpenLiveExtraUrl(r);
    if (auto r = as<WXChannelOpenFeedReq>(req)) return genFinderOpenFeedExtraUrl(r);
    if (auto r = as<WXOpenCustomerServiceReq>(req)) return genOpenCustomerServiceExtraUrl(r);
    if (auto r = as<WXChannelOpenEventReq>(req)) return genFinderOpenEventExtraUrl(r);
    if (auto r = as<WXChannelStartLiveReq>(req)) return genChannelStartLiveExtraUrl(r);
    if (auto r = as<WXChannelBindReq>(req)) return genChannelBindExtraUrl(r);
    if (auto r = as<WXGetA8KeyReq>(req)) return genGetA8KeyExtraUrl(r);
    // A request of a type not listed ends here without a log entry. The result looks the same as a
    // refusal by a builder, so callers can't tell the two apart by the value.
    return std::nullopt;
}

}  // namespace wechat
