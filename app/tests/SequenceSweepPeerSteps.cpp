// Steps that go out of the application: WeChat, the Alipay wallet and its
// web cashier, the system share sheet and the system sign-in.
#include "app/tests/SequenceSweep.hpp"

#include "platform/Crypto.hpp"
#include "platform/PropertyList.hpp"

namespace sequence_sweep {

namespace {

// A WeChat answer of a message kind ("2020" share, "2070" mini program) in the answer URL.
std::string wechatMessageAnswer(const std::string& command, const std::string& result) {
    json response = {{"command", command}, {"result", result}, {"returnFromApp", "1"}, {"sdkver", "2.0.5"}};
    // Only a mini program answer that succeeded carries messageExt; a "2070" with "-2" goes out
    // without the key.
    if (command == "2070" && result == "0") response["messageExt"] = "sweep-ext";
    const auto bytes = platform::writeBinaryPropertyList(response);
    // If the property list can't be written the data is empty, and the URL is still built, with a
    // length of 0.
    const std::string data = bytes ? platform::crypto::base64Encode(*bytes) : "";
    // The length is that of the base64 text before percent() escapes it for the URL. Ten bytes of
    // property list make 16 characters, and 16 is the number sent even if the escaped text is
    // longer.
    return "wxdemoappid0001://platformId=wechat?_wechat_sdk_biz_data_len=" + std::to_string(data.size()) +
           "&_wechat_sdk_biz_data=" + percent(data);
}

// The wallet's answer; a success names `order` when one is given, as the
// wallet names the order it was opened with.
std::string walletAnswer(const std::string& status, const std::string& order) {
    std::string result = status == "9000" ? "success=\"true\"" : "";
    // The order goes in front of the success flag: for an order SW1-0 the result reads
    // out_trade_no="SW1-0"&success="true". Any status but 9000 keeps an empty result, whatever
    // order was passed.
    if (status == "9000" && !order.empty()) result = "out_trade_no=\"" + order + "\"&" + result;
    json memo{{"ResultStatus", status}, {"memo", status == "9000" ? "" : "sweep"}, {"result", result}};
    json answer{{"memo", memo}, {"safepaySDKVer", "15.8.30"}};
    // The whole JSON text is escaped as one piece. The result inside it can hold an & of its own,
    // which would otherwise split the query.
    return "quorveldemo://safepay/?" + percent(answer.dump());
}


// Sends one WeChat payment and remembers its prepayid. The id is not returned: a caller that needs
// it reads the back of g.m.prepayids before the next payment. Each caller asks for the payment
// channels first.
void wxpayCall(Gen& g, const std::string& cb) {
    // One of its own even beside another payment of the same step.
    const std::string prepayid = g.obj("wxprepay") + "-" + std::to_string(g.m.prepayids.size());
    g.call("Payment", "request",
           {"wxpay",
            {{"appid", "wxdemoappid0001"}, {"partnerid", "1900000109"}, {"prepayid", prepayid},
             {"package", "Sign=WXPay"}, {"noncestr", "5K8264ILTKCH16CQ"}, {"timestamp", "1765500200"},
             {"sign", "C380BEC2BFD727A4B6845133519F3AD6"}},
            cb});
    // The list's size is the suffix of the next id, so this must follow each request: the first
    // payment ends in -0, the second in -1. Without it two payments of one step could share an id.
    g.m.prepayids.push_back(prepayid);
}

// A mini program's path naming its launch: WeChat's request carries it, so
// a launch waiting at WeChat is known by it.
std::string launchPath(const Gen& g, const std::string& name) { return "pages/index/index?from=" + g.obj(name); }

// The Alipay counterpart of wxpayCall, with the same contract: channels asked for beforehand, the
// order number made unique by the list's size, and the new number left at the back of g.m.orders.
// The number stands in quotes, the form in which walletAnswer gives it back.
void alipayCall(Gen& g, const std::string& cb) {
    const std::string order = g.obj("SW") + "-" + std::to_string(g.m.orders.size());
    g.call("Payment", "request",
           {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"" + order + "\"&subject=\"sweep\"&total_fee=\"0.01\"", cb});
    g.m.orders.push_back(order);
}

}  // namespace

// The steps here are linked by what they store. Payments and most logins leave their prepayid or
// state in the model, and the answer steps draw from there to build URLs that may fit a waiting
// call, an old one or none. The peer lines set how WeChat behaves from then on, for later steps as
// well.
std::vector<StepKind> wechatSteps() {
    return {
        {"wechat peer", "wechat", 2,
         [](Gen& g) {
             // Now and then WeChat is not there: a login goes to its web login.
             g.line({{"peer", "wechat"}, {"installed", g.m.below(4) != 0}, {"answers", g.m.coin()}, {"errCode", g.m.coin() ? 0 : -2}});
         }},
        {"wxpay", "wechat", 3,
         [](Gen& g) {
             g.call("Payment", "getChannels", {g.id("channels")});
             wxpayCall(g, g.id("wxpay"));
             g.repeatable();
         }},
        {"wxpay then a login or launch", "wechat", 1,
         [](Gen& g) {
             // Sent back to back, WeChat answering: the second send drops the
             // payment's resend after WeChat's token hand-over.
             g.line({{"peer", "wechat"}, {"installed", true}, {"universalLinks", true}, {"urlParams", true}, {"answers", true}, {"errCode", 0}});
             // Channels and both service lists are asked for before the payment, whichever branch
             // follows, so that no other call comes between the payment and the second send.
             g.call("Payment", "getChannels", {g.id("channels")});
             g.call("OAuth", "getServices", {g.id("services")});
             g.call("Share", "getServices", {g.id("shares")});
             wxpayCall(g, g.id("wxpay"));
             if (g.m.coin()) {
                 // The same text goes into the login and into g.m.states, so a later answer can
                 // name this login.
                 const std::string state = g.obj("s");
                 g.call("OAuth", "login", {"weixin", g.id("login"), {{"state", state}}});
                 g.m.states.push_back(state);
             } else {
                 g.call("Share", "launchMiniProgram",
                        {g.id("mini"), "weixin", {{"id", "gh_d43f693ca31f"}, {"path", launchPath(g, "mini")}, {"type", 0}}});
             }
         }},
        {"a replaced payment's late answer", "wechat", 1,
         [](Gen& g) {
             // WeChat shows the newer payment; the older one's answer comes
             // after, naming its own prepayid.
             g.line({{"peer", "wechat"}, {"installed", true}, {"answers", false}});
             g.call("Payment", "getChannels", {g.id("channels")});
             wxpayCall(g, g.id("wxpay1"));
             // Taken before the second payment, which puts its own id at the back. It has to be a
             // copy, since that push may move the list's elements and leave a reference dangling.
             const std::string older = g.m.prepayids.back();
             g.line({{"wait", 300}});
             wxpayCall(g, g.id("wxpay2"));
             g.line({{"wait", 300}});
             // The peer was told not to answer, so this URL is the answer the step brings itself:
             // a success, ret=0, under the first prepayid although the second payment is the
             // newer.
             g.line({{"event", "openURL"}, {"url", "wxdemoappid0001://pay/?returnKey=" + percent(older) + "&ret=0"}});
             // The peer setting outlasts the step. Left at false, later payments and logins would
             // go unanswered until another peer line changed it.
             g.line({{"peer", "wechat"}, {"answers", true}});
         }},
        {"two launches on one share service", "wechat", 1,
         [](Gen& g) {
             g.call("Share", "getServices", {g.id("shares")});
             g.call("Share", "launchMiniProgram",
                    {g.id("mini1"), "weixin", {{"id", "gh_d43f693ca31f"}, {"path", launchPath(g, "mini1")}, {"type", 0}}});
             g.line({{"wait", 300}});
             // Set between the launches, so a refusal can meet only the second one while the first
             // is already out.
             if (g.m.coin()) g.line({{"peer", "wechat"}, {"refuse", true}});
             g.call("Share", "launchMiniProgram",
                    {g.id("mini2"), "weixin", {{"id", "gh_d43f693ca31f"}, {"path", launchPath(g, "mini2")}, {"type", 0}}});
             g.line({{"wait", 300}});
             // Sent whether or not the coin turned refusal on, so that later steps don't inherit
             // it.
             g.line({{"peer", "wechat"}, {"refuse", false}});
         }},
        {"ad launch", "wechat", 1,
         [](Gen& g) { g.line({{"adBridge", "launch"}, {"userName", "gh_ad"}, {"path", "ad/index"}, {"type", "0"}}); }},
        {"wechat login", "wechat", 3,
         [](Gen& g) {
             const std::string state = g.obj("s");
             g.call("OAuth", "getServices", {g.id("services")});
             // Both actions take the same arguments, so one stored state serves whichever is
             // drawn.
             g.call("OAuth", g.m.coin() ? "login" : "authorize", {"weixin", g.id("login"), {{"state", state}}});
             g.repeatable();
             g.m.states.push_back(state);
         }},
        {"wechat share", "wechat", 3,
         [](Gen& g) {
             g.call("Share", "getServices", {g.id("shares")});
             if (g.m.coin())
                 g.call("Share", "send",
                        {g.id("share"), "weixin",
                         {{"type", "text"}, {"content", "Hello " + g.obj("share")}, {"extra", {{"scene", "WXSceneSession"}}}}});
             else
                 g.call("Share", "launchMiniProgram",
                        {g.id("mini"), "weixin", {{"id", "gh_d43f693ca31f"}, {"path", launchPath(g, "mini")}, {"type", 0}}});
             g.repeatable();
         }},
        {"wechat more", "wechat", 2,
         [](Gen& g) {
             // What the WeChat services answer later besides a login, a payment and a share.
             switch (g.m.below(8)) {
             case 0:
                 g.call("Share", "getServices", {g.id("shares")});
                 g.call("Share", "authorize", {g.id("shareauth"), "weixin", json::object()});
                 break;
             case 1:
                 g.call("Share", "getServices", {g.id("shares")});
                 g.call("Share", "openCustomerServiceChat",
                        {g.id("chat"), "weixin", {{"corpid", "ww1234"}, {"url", "https://work.weixin.qq.com/kfid/kf1"}}});
                 break;
             case 2:
                 g.call("OAuth", "getServices", {g.id("services")});
                 g.call("OAuth", "logout", {"weixin", g.id("logout")});
                 break;
             case 3:
                 g.call("OAuth", "getServices", {g.id("services")});
                 g.call("OAuth", "getUserInfo", {"weixin", g.id("userinfo")});
                 break;
             case 4:
                 g.call("OAuth", "getServices", {g.id("services")});
                 g.call("OAuth", "preLogin", {"weixin", g.id("prelogin"), json::object()});
                 break;
             case 5:
                 g.call("OAuth", "getServices", {g.id("services")});
                 g.call("OAuth", "addPhoneNumber", {"weixin", g.id("phone"), json::object()});
                 break;
             // Returns instead of breaking: this call has no callback id, and the repeatable()
             // after the switch is meant for the other cases, which all end in a call that has
             // one.
             case 6: g.call("OAuth", "closeAuthView", {"weixin"}); return;
             // This order has a product id and no prepayid, so nothing is stored and no later
             // answer can name it.
             default:
                 g.call("Payment", "getChannels", {g.id("channels")});
                 g.call("Payment", "requestOrder", {"wxpay", g.id("order"), {{"productid", "sweep"}}});
             }
             g.repeatable();
         }},
        {"web login replaced, logged out or answered late", "wechat", 1,
         [](Gen& g) {
             g.line({{"peer", "wechat"}, {"installed", false}});
             const std::string state = g.obj("s");
             g.call("OAuth", "getServices", {g.id("services")});
             g.call("OAuth", "login", {"weixin", g.id("weblogin"), {{"state", state}}});
             // Stored before the switch because the late answer below counts on this login being
             // in the list.
             g.m.states.push_back(state);
             g.line({{"wait", 300}});
             switch (g.m.below(3)) {
             case 0: {
                 // WeChat is back but silent, so the newer login goes out while the web login is
                 // still open, and gets no answer from the peer before the step's last line.
                 g.line({{"peer", "wechat"}, {"installed", true}, {"answers", false}});
                 const std::string newer = g.obj("s2");
                 g.call("OAuth", "login", {"weixin", g.id("login2"), {{"state", newer}}});
                 g.m.states.push_back(newer);
                 break;
             }
             case 1: g.call("OAuth", "logout", {"weixin", g.id("logout")}); break;
             default:
                 // This login's own state is in the list, so a size of 1 means there is no earlier
                 // one and s0, made up here, is used. With two or more the front is the oldest:
                 // from s1 and s4 the answer names s1, not the login now open.
                 g.line({{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=OLD&state=" +
                                                          (g.m.states.size() > 1 ? g.m.states.front() : std::string("s0"))}});
             }
             // Puts WeChat back as installed and answering, whatever an earlier peer step had
             // drawn.
             g.line({{"peer", "wechat"}, {"installed", true}, {"answers", true}});
         }},
        {"web login over a closing window", "wechat", 1,
         [](Gen& g) {
             // Without WeChat a login goes to the web login, shown over the
             // window; the window closes with it on screen.
             g.line({{"peer", "wechat"}, {"installed", false}});
             overClosingWindow(g, [&g](const std::string& w) {
                 g.call("OAuth", "getServices", {g.id("services")}, false, w);
                 // Both calls are sent from w, the window that closes. The state is not stored, so
                 // no later answer step can name this login.
                 g.call("OAuth", "login", {"weixin", g.id("weblogin"), {{"state", g.obj("s")}}}, false, w);
             });
             g.line({{"peer", "wechat"}, {"installed", true}, {"answers", true}});
         }},
        {"wechat answer", "wechat", 3,
         [](Gen& g) {
             const std::string code = g.m.coin() ? "0" : "-2";
             std::string url;
             switch (g.m.below(4)) {
             case 0: {
                 const std::string state = g.m.states.empty() ? "none" : g.m.pick(g.m.states);
                 // A refused login has no code: "-2" gives only state=, while "0" puts
                 // code=SWEEPCODE in front of it. With no login sent so far the state is "none",
                 // which fits nothing waiting.
                 url = "wxdemoappid0001://oauth?" + std::string(code == "0" ? "code=SWEEPCODE&" : "") + "state=" + state;
                 break;
             }
             case 1: {
                 // WeChat's answer names the payment's prepayid (an earlier
                 // one's, late, as well), or none.
                 const std::string key = g.m.prepayids.empty() || g.m.coin() ? "" : g.m.pick(g.m.prepayids);
                 // An empty key still leaves returnKey= in the URL, so the answer comes without
                 // naming a payment.
                 url = "wxdemoappid0001://pay/?returnKey=" + percent(key) + "&ret=" + code;
                 break;
             }
             case 2: url = wechatMessageAnswer("2020", code); break;
             default: url = wechatMessageAnswer("2070", code);
             }
             g.line({{"event", "openURL"}, {"url", url}});
         }},
    };
}

// Works like the WeChat table, with order numbers in place of prepayids. The steps about the web
// cashier add nothing outside long runs.
std::vector<StepKind> walletSteps() {
    return {
        {"wallet peer", "wallet", 2,
         [](Gen& g) {
             static const char* const statuses[] = {"9000", "6001", "4000"};
             // The wallet is put in place here every time; in this table only the "wallet away"
             // step can remove it, so this one also ends such an absence.
             g.line({{"peer", "wallet"}, {"installed", true}, {"answers", g.m.coin()}, {"resultStatus", statuses[g.m.below(3)]}});
         }},
        {"alipay", "wallet", 4,
         [](Gen& g) {
             g.call("Payment", "getChannels", {g.id("channels")});
             alipayCall(g, g.id("alipay"));
             g.repeatable();
         }},
        {"a replaced payment's late wallet answer", "wallet", 1,
         [](Gen& g) {
             g.line({{"peer", "wallet"}, {"installed", true}, {"answers", false}});
             g.call("Payment", "getChannels", {g.id("channels")});
             // Within two seconds of another a payment is refused as a
             // repeat; after them the newer one replaces the older.
             const int gap = g.m.coin() ? 300 : 2500;
             // With the long gap the step also waits before its first payment, so that one sent
             // just before by an earlier step does not get it refused as a repeat. With 300 that
             // risk is left in.
             if (gap > 2000) g.line({{"wait", gap}});
             alipayCall(g, g.id("alipay1"));
             // Copied before the second call adds its own order, for the same reason as the older
             // prepayid in the WeChat step.
             const std::string older = g.m.orders.back();
             g.line({{"wait", gap}});
             alipayCall(g, g.id("alipay2"));
             g.line({{"wait", 300}});
             // What this success meets depends on the gap. After 2500 it names a payment that was
             // replaced; after 300 the second was refused as a repeat, and it names the one still
             // waiting.
             g.line({{"event", "openURL"}, {"url", walletAnswer("9000", older)}});
             g.line({{"peer", "wallet"}, {"answers", true}});
         }},
        {"alipay auth over a payment", "wallet", 1,
         [](Gen& g) {
             g.call("Payment", "getChannels", {g.id("channels")});
             alipayCall(g, g.id("alipay"));
             // Gives the payment time to go out, so that the authorization below comes on top of
             // it.
             g.line({{"wait", 300}});
             g.line({{"alipay", "auth"}, {"appID", "2021"}, {"pid", "P1"}});
         }},
        {"wallet away", "wallet", 1,
         [](Gen& g) {
             // Without the wallet a payment goes to the cashier gateway and
             // its web cashier, whose replies take real time: long runs only.
             if (!g.longRun()) return;
             // The coin can also bring the wallet back, so one absence need not last for the rest
             // of the run.
             g.line({{"peer", "wallet"}, {"installed", g.m.coin()}});
         }},
        {"cashier", "wallet", 2,
         [](Gen& g) {
             if (!g.longRun()) return;
             // Waits before looking, as the cashier's replies take real time. The step does not
             // know whether a cashier is open; if none is, its lines are refused, and the runner
             // does not count a refused line as a fault.
             g.line({{"wait", 1400}});
             g.line({{"webview", "check"}, {"status", 200}});
             switch (g.m.below(6)) {
             case 0: g.line({{"webview", "cashier"}, {"tap", "back"}}); break;
             case 1: g.line({{"webview", "cashier"}, {"navigate", "sdklite://h5quit?resultStatus=6001&memo=quit"}}); break;
             case 2: g.line({{"webview", "cashier"}, {"finish", true}}); break;
             case 3: g.line({{"webview", "cashier"}, {"navigate", "alipay://platformapi/startapp?appId=20000125"}}); break;
             case 4: g.line({{"webview", "cashier"}, {"navigate", "itms-apps://apps.apple.example/cn/app/x/id1?mt=8"}}); break;
             default: break;  // left on screen
             }
         }},
        {"wallet answer", "wallet", 3,
         [](Gen& g) {
             // A success names an order sent earlier (a replaced payment's,
             // late, as well) or none.
             static const char* const statuses[] = {"9000", "6001", "4000"};
             const std::string order = g.m.orders.empty() || g.m.coin() ? "" : g.m.pick(g.m.orders);
             // Status and order are drawn apart. With 6001 or 4000 walletAnswer drops the order,
             // so only a 9000 can name one.
             g.line({{"event", "openURL"}, {"url", walletAnswer(statuses[g.m.below(3)], order)}});
         }},
    };
}

// The share and the user's answer to the sheet are separate steps, so other steps can fall between
// them, and an answer can come with no sheet open.
std::vector<StepKind> shareSteps() {
    return {
        {"system share", "share", 3,
         [](Gen& g) {
             g.call("Share", "sendWithSystem", {g.id("system"), {{"content", "A page"}, {"href", "https://demo.quorvel.io/a"}}});
             g.repeatable();
         }},
        {"share sheet", "share", 3,
         [](Gen& g) { g.line({{"user", "shareSheet"}, {"completed", g.m.coin()}}); }},
        {"share sheet over a closing window", "share", 1,
         [](Gen& g) {
             overClosingWindow(g, [&g](const std::string& w) {
                 // Sent from the window that closes, so the sheet's owner goes away while the
                 // share still waits for its result.
                 g.call("Share", "sendWithSystem", {g.id("system"), {{"content", "A page"}}}, false, w);
             });
         }},
    };
}

// The peer step decides how later sign-ins turn out, approved or failing with an error; the login
// steps themselves don't set it.
std::vector<StepKind> signInSteps() {
    return {
        {"apple peer", "signin", 1,
         [](Gen& g) { g.line({{"peer", "appleid"}, {"outcome", g.m.coin() ? "approve" : "error"}, {"code", 1001}}); }},
        {"apple login", "signin", 3,
         [](Gen& g) {
             g.call("OAuth", "getServices", {g.id("services")});
             g.call("OAuth", g.m.coin() ? "login" : "authorize", {"apple", g.id("apple"), {{"scope", "email"}}});
             g.repeatable();
         }},
        {"apple more", "signin", 1,
         [](Gen& g) {
             // What the sign-in service answers later besides a login.
             g.call("OAuth", "getServices", {g.id("services")});
             // All four cases carry a callback id, so none has to leave before repeatable() as one
             // of the WeChat cases does.
             switch (g.m.below(4)) {
             case 0: g.call("OAuth", "logout", {"apple", g.id("logout")}); break;
             case 1: g.call("OAuth", "getUserInfo", {"apple", g.id("userinfo")}); break;
             case 2: g.call("OAuth", "preLogin", {"apple", g.id("prelogin"), json::object()}); break;
             default: g.call("OAuth", "addPhoneNumber", {"apple", g.id("phone"), json::object()});
             }
             g.repeatable();
         }},
    };
}

}  // namespace sequence_sweep
