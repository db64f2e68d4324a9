/*
 * Plays WeChat's side of a script: one handler turns "wechat" lines into registrations and
 * requests, the other turns "peer" lines into settings of the simulated apps. A request line is
 * checked, built by requestFor, sent through WXApi, and then the main loop runs until idle so that
 * the answer prints before the next line is read. Answers come back as URLs through the host's
 * handler slot to DemoHandler, which hands them to WXApi with the printing delegate. Both objects
 * live in the one WeChatDemo, so the slot must be taken before a request goes out.
 */
#include "app/WeChatDriverLines.hpp"
#include "app/AppleSignInDriverLines.hpp"
#include "app/DriverLineSupport.hpp"
#include "app/WalletDriverLines.hpp"
#include "app/WeChatEntryDriverLines.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "host/SLVCore.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/SimulatedWeChat.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"
#include "plugins/commerce/WeChatAnswers.hpp"

using nlohmann::json;

namespace {

// What a response prints: the common fields plus the class's own.
json describe(const std::shared_ptr<wechat::BaseResp>& resp) {
    // These four fields are printed for every response. A response of a class not tested below
    // prints them alone, and an absent text is passed through textOrNull, so its key is still
    // there.
    json out = {{"wechat", "onResp"},
                {"class", wechat::wxClassName(resp.get())},
                {"errCode", resp->errCode()},
                {"errStr", textOrNull(resp->errStr())}};
    if (auto a = std::dynamic_pointer_cast<wechat::SendAuthResp>(resp)) {
        out["code"] = textOrNull(a->code());
        out["state"] = textOrNull(a->state());
        out["lang"] = textOrNull(a->lang());
        out["country"] = textOrNull(a->country());
    } else if (auto p = std::dynamic_pointer_cast<wechat::PayResp>(resp)) {
        out["returnKey"] = textOrNull(p->returnKey());
    } else if (auto s = std::dynamic_pointer_cast<wechat::SendMessageToWXResp>(resp)) {
        out["lang"] = textOrNull(s->lang());
        out["country"] = textOrNull(s->country());
    } else if (auto c = std::dynamic_pointer_cast<wechat::AddCardToWXCardPackageResp>(resp)) {
        json cards = json::array();
        for (const auto& card : c->cardAry())
            cards.push_back({{"cardId", textOrNull(card->cardId())}, {"cardState", card->cardState()}});
        out["cardAry"] = std::move(cards);
    }
    return out;
}

// Prints every request and response WeChat delivers. Holding the handler
// slot, it passes each response on as every handler does, so that a page
// request waiting for it still gets its answer.
struct PrintingDelegate : wechat::WXApiDelegate {
    // Null until the first "wechat" line sets it. The callbacks test it before printing, but
    // responses are routed on either way.
    HeadlessDriver* driver = nullptr;
    bool respondsToOnReq() const override { return true; }
    bool respondsToOnResp() const override { return true; }
    void onReq(const std::shared_ptr<wechat::BaseReq>& req) override {
        if (driver) driver->writeLine({{"wechat", "onReq"}, {"class", wechat::wxClassName(req.get())}});
    }
    void onResp(const std::shared_ptr<wechat::BaseResp>& resp) override {
        if (driver) driver->writeLine(describe(resp));
        wxanswers::route(resp);
    }
    // The variant for a response that comes with its request: it prints the same line as onResp
    // but routes by the pair, so the request must be passed along and not dropped.
    void onRespForReq(const std::shared_ptr<wechat::BaseReq>& req, const std::shared_ptr<wechat::BaseResp>& resp) override {
        if (driver) driver->writeLine(describe(resp));
        wxanswers::routeFor(req, resp);
    }
};

// URLs coming back to the application reach the demo through the host's one
// WeChat handler slot, as they reach every other WeChat user.
struct DemoHandler : QVUnityHandleProtocol {
    void qvunity_handleOpenURL(const std::string& url) override;
    void qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) override;
};

// Both are shared pointers because they are handed out: the delegate to WXApi, the handler to the
// mediator's slot. The same two objects serve every line.
struct WeChatDemo {
    std::shared_ptr<PrintingDelegate> delegate = std::make_shared<PrintingDelegate>();
    std::shared_ptr<DemoHandler> handler = std::make_shared<DemoHandler>();
};

// Allocated once on first use and never deleted, so no destructor runs at exit while a URL
// callback could still reach it.
WeChatDemo& demo() {
    static auto* d = new WeChatDemo();  // lives as long as the process
    return *d;
}

// Defined outside the class because it needs demo(), and demo() in turn needs DemoHandler to be
// complete.
void DemoHandler::qvunity_handleOpenURL(const std::string& url) { wechat::WXApi::handleOpenURL(url, demo().delegate); }

void DemoHandler::qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    wechat::WXApi::handleOpenUniversalLink(activityType, webpageURL, demo().delegate);
}

// The demo takes the WeChat handler slot at registration and before each request.
void listenForAnswers() { QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(demo().handler); }

// A missing key and a value that is not text both give nullopt, never an empty string. Callers
// rely on this to tell "not given" apart and to put their own default in with value_or.
wechat::WXString stringField(const json& line, const char* key) {
    auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "https://host/path/" -> "host/path" for the system's list of our links.
std::string claimOf(const std::string& link) {
    // With "https" the separator is found at 5, so the text is kept from 5 + 3 = 8 on; without a
    // separator it is kept from 0. The loop then drops every trailing slash, not just one, and
    // stops on an empty string.
    std::string s = link.substr(link.find("://") == std::string::npos ? 0 : link.find("://") + 3);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Without a "weixin" dictionary it returns false before anything is changed. Otherwise the
// universal link is claimed for this application first and the registration follows, so the
// system's list already holds the link when registerApp runs. A missing appid or link is passed on
// as nullopt, and registerApp decides the result.
bool registerFromInfoPlist() {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto weixin = info.find("weixin");
    if (weixin == info.end() || !weixin->is_object()) return false;
    auto appid = stringField(*weixin, "appid");
    auto link = stringField(*weixin, "UniversalLinks");
    if (link) platform::Applications::shared().setOwnUniversalLinks({claimOf(*link)});
    return wechat::WXApi::registerApp(appid, link);
}

// Builds the request for one action and sends nothing. It returns null for an unknown action,
// which the caller reports. It does no range checks of its own: runWeChatLine must have checked
// "timeStamp" and "scene" before calling it.
std::shared_ptr<wechat::BaseReq> requestFor(const std::string& action, const json& line) {
    if (action == "auth") {
        auto req = std::make_shared<wechat::SendAuthReq>();
        req->setScope(stringField(line, "scope").value_or("snsapi_userinfo"));
        req->setState(stringField(line, "state"));
        return req;
    }
    if (action == "pay") {
        auto req = std::make_shared<wechat::PayReq>();
        req->setPartnerId(stringField(line, "partnerId"));
        req->setPrepayId(stringField(line, "prepayId"));
        req->setNonceStr(stringField(line, "nonceStr"));
        auto ts = line.find("timeStamp");
        // The conversion to 32 bits would cut a larger number short, so it depends on the caller's
        // check against UINT32_MAX. Without the key the field keeps the value the request was
        // created with.
        if (ts != line.end() && ts->is_number_unsigned()) req->setTimeStamp(ts->get<std::uint32_t>());
        req->setPackage(stringField(line, "package").value_or("Sign=WXPay"));
        req->setSign(stringField(line, "sign"));
        return req;
    }
    if (action == "share") {
        auto page = wechat::WXWebpageObject::object();
        page->setWebpageUrl(stringField(line, "url"));
        auto message = wechat::WXMediaMessage::message();
        message->setTitle(stringField(line, "title").value_or("Shared page"));
        message->setDescription(stringField(line, "description"));
        // The page goes into the message and the message into the request: WeChat's share request
        // carries its content in these nested objects.
        message->setMediaObject(page);
        auto req = std::make_shared<wechat::SendMessageToWXReq>();
        req->setMessage(message);
        // Checked by the caller: a whole number within the field's range.
        auto scene = line.find("scene");
        if (scene != line.end()) req->setScene(lineInt32(*scene).value_or(0));
        return req;
    }
    return nullptr;
}

// Runs one "wechat" line. False means the line itself was refused, with the reason given to fail;
// a request that could not be sent still returns true, as its outcome is printed as "result".
// Every check comes before listenForAnswers, so a refused request line neither takes the handler
// slot nor sends anything.
bool runWeChatLine(HeadlessDriver& d, json& line) {
    const json& action = line["wechat"];
    // Set before any branch, because an answer may print through the delegate during whatever this
    // line starts.
    demo().delegate->driver = &d;
    if (!action.is_string()) {
        d.fail(R"(a wechat line needs an action: "register", "auth", "pay" or "share")");
        return false;
    }
    const std::string name = action.get<std::string>();
    // The entry actions must be tried first, as requestFor would refuse them as unknown. An
    // engaged result ends the line here even when it holds false; only nullopt lets it go on to
    // the actions below.
    if (auto ran = runWeChatEntryLine(d, line)) return *ran;
    if (name == "register") {
        listenForAnswers();
        d.writeLine({{"wechat", "register"}, {"result", registerFromInfoPlist()}});
        return true;
    }
    // The request carries a 32-bit time stamp: a larger one is refused, never cut short.
    if (auto ts = line.find("timeStamp"); name == "pay" && ts != line.end() &&
                                          !(ts->is_number_unsigned() && ts->get<std::uint64_t>() <= UINT32_MAX)) {
        // Reached for -1 or 1.5, which are not stored as unsigned numbers, and for 4294967296, one
        // past the limit. A pay line without a timeStamp passes.
        d.fail("a wechat pay line's timeStamp is a whole number of seconds from 0 to 4294967295");
        return false;
    }
    // So is the message's 32-bit scene.
    if (auto scene = line.find("scene"); name == "share" && scene != line.end() && !lineInt32(*scene)) {
        d.fail("a wechat share line's scene is a whole number from -2147483648 to 2147483647");
        return false;
    }
    auto req = requestFor(name, line);
    if (!req) {
        d.fail("unknown wechat action " + name + R"(: "register", "auth", "pay" or "share")");
        return false;
    }
    // Taken again for each request, because the slot holds one handler and another WeChat user may
    // have replaced it since the registration.
    listenForAnswers();
    // Keeps its own copy of the name, since WXApi may call it later, from the main loop, and not
    // within the send call.
    auto printResult = [&d, name](bool ok) {
        json printed{{"wechat", name}, {"result", ok}};
        // The simulated WeChat starts absent: say why nothing could be sent.
        if (!ok && !platform::Applications::shared().isInstalled(platform::SimulatedWeChat::kBundleIdentifier))
            printed["error"] = R"(WeChat is not installed: add {"peer": "wechat", "installed": true})";
        d.writeLine(printed);
    };
    // Authorisation has its own entry, which also takes a view controller to present from and the
    // delegate to answer to. The presenter stays null when there is no key window. Payment and
    // share requests need neither and go through sendReq.
    if (auto auth = std::dynamic_pointer_cast<wechat::SendAuthReq>(req)) {
        std::shared_ptr<platform::UIViewController> presenter;
        if (auto window = platform::UIApplication::shared().keyWindow()) presenter = window->rootViewController();
        wechat::WXApi::sendAuthReq(auth, presenter, demo().delegate, printResult);
    } else {
        wechat::WXApi::sendReq(req, printResult);
    }
    // The launch, WeChat's answer and the delegate's lines follow the line.
    platform::MainLoop::shared().runUntilIdle();
    return true;
}

// Runs one "peer" line. The flags are checked for all peers before the line is handed on, so the
// functions for the wallet and the sign-in can read them without checking again.
bool runPeerLine(HeadlessDriver& d, json& line) {
    if (!peerLineFlagsAreBooleans(d, line)) return false;
    if (line["peer"] == "wallet") return runWalletPeerLine(d, line);
    if (line["peer"] == "appleid") return runAppleIDPeerLine(d, line);
    if (line["peer"] != "wechat") {
        d.fail(R"(unknown peer: this build simulates "wechat", "wallet" and "appleid")");
        return false;
    }
    // A copy again: the flags are read into it first, and a bad "errCode" further down returns
    // before apply, leaving the simulated app as it was.
    auto s = platform::SimulatedWeChat::shared().settings();
    readLineFlag(line, "installed", s.installed);
    readLineFlag(line, "universalLinks", s.universalLinks);
    readLineFlag(line, "urlParams", s.urlParams);
    readLineFlag(line, "refuse", s.refuse);
    readLineFlag(line, "answers", s.answers);
    if (auto code = line.find("errCode"); code != line.end()) {
        // WeChat's codes are 32-bit: a larger one is refused, never cut short into another one.
        auto value = lineInt32(*code);
        if (!value) {
            d.fail(R"(a wechat peer line's "errCode" is a whole number from -2147483648 to 2147483647)");
            return false;
        }
        s.errCode = *value;
    }
    auto& wechatApp = platform::SimulatedWeChat::shared();
    wechatApp.apply(s);
    json printed{{"peer", "wechat"},
                 {"installed", s.installed},
                 {"universalLinks", s.universalLinks},
                 {"urlParams", s.urlParams},
                 {"refuse", s.refuse},
                 {"answers", s.answers},
                 {"errCode", s.errCode}};
    // Handed to printPeerLine to cancel the waiting requests. The count is read before the cancel,
    // so that it tells how many were waiting and not what is left afterwards.
    printPeerLine(d, line, std::move(printed), [&wechatApp] {
        const std::size_t n = wechatApp.unanswered().size();
        wechatApp.cancelUnanswered();
        return n;
    });
    return true;
}

}  // namespace

// Makes the show and both line kinds known to the driver; until it has run, a script can use none
// of them. The handlers have internal linkage, so this is the one way to them from outside.
void registerWeChatDriverLines() {
    HeadlessDriver::addShow("wechatUnanswered",
                            "the requests the simulated WeChat opened on and has not answered, as {\"unanswered\": "
                            "[URL...], \"superseded\": [URL...]}; superseded ones got only a new token and then "
                            "another request came in place of their resend: no call waits on WeChat for them",
                            [] {
                                const auto& wechatApp = platform::SimulatedWeChat::shared();
                                return json{{"unanswered", wechatApp.unanswered()},
                                            {"superseded", wechatApp.superseded()}};
                            });
    // The usage text is joined from two parts, as the entry actions share this line kind but
    // describe themselves in their own source. A new action there needs its text added there too.
    HeadlessDriver::addLineKind(
        "wechat",
        R"(WeChat:        {"wechat": "register"} registers from Info.plist's "weixin" dictionary;
                 {"wechat": "auth", "scope": ..., "state": ...}, {"wechat": "pay", "partnerId", "prepayId",
                 "nonceStr", "timeStamp", "package", "sign"}, {"wechat": "share", "url": ..., "title", "scene"}
                 send to WeChat and print {"wechat": action, "result": bool}; the simulated WeChat
                 starts absent, so "pay" and "share" print false, with an "error" member saying so,
                 until a {"peer": "wechat", "installed": true} line; WeChat's answers print
                 {"wechat": "onResp"|"onReq", "class", "errCode", "errStr", and the class's own fields};
)" + std::string(kWeChatEntryLinesUsage),
        runWeChatLine);
    HeadlessDriver::addLineKind(
        "peer",
        R"(peer apps:     {"peer": "wechat", "installed": bool, "universalLinks": bool, "urlParams": bool,
                 "refuse": bool, "answers": bool, "errCode": n} installs and switches the simulated
                 WeChat app (given keys change, the rest stay): absent, without universal links or
                 URL parameters, refusing to open, opening but never answering, the code it answers
                 (a whole number from -2147483648 to 2147483647);
                 {"peer": "wallet", "installed": bool, "universalLinks": bool, "answers": bool,
                 "resultStatus": "9000"} does the same for the simulated Alipay wallet, which answers
                 a payment with the status given ("9000", "6001", "4011", ...; a number is taken
                 as its digits and must lie in the same 32-bit range);
                 {"peer": "appleid", "outcome": "approve"|"error"|"otherCredential", "code": n,
                 "credentialState": "authorized"|"revoked"|"notFound"|"transferred"} sets what the
                 system sign-in answers next and the signed-in account's credential state;
                 "cancelUnanswered": true on any of them has that peer answer, with its cancel code
                 (WeChat -2, the wallet "6001", the sign-in error 1001), every request it received
                 and has not answered (for WeChat never the connector's self-check, which its token
                 ended), and prints how many as "cancelled")",
        runPeerLine);
}
