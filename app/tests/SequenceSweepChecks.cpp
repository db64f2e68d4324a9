// What the sweep checks: once the sequence has gone quiet, before the
// settling acts, that nothing of a closed page is on screen and every call
// still waiting has a reason of its own; once settled, that every call had
// exactly one final answer and nothing is left.
#include "app/tests/SequenceSweep.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "app/tests/CallLedgerChecks.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVPluginResult.hpp"
#include "host/UserActors.hpp"
#include "platform/AppleSignIn.hpp"
#include "platform/AsciiText.hpp"
#include "platform/AudioPlayback.hpp"
#include "platform/MainLoop.hpp"
#include "platform/SimulatedWallet.hpp"
#include "platform/SimulatedWeChat.hpp"
#include "plugins/commerce/PGPendingCall.hpp"
#include "plugins/files_media/PGAudio.hpp"

namespace sequence_sweep {

// Shows one part of the platform's state through its script line.
json shown(HeadlessDriver& driver, std::ostringstream& out, const std::string& name) {
    out.str("");
    driver.runLine(json{{"show", name}}.dump());
    auto j = json::parse(out.str(), nullptr, false);
    return j.is_object() && j.contains("value") ? j["value"] : json();
}

namespace sequence_sweep_checks {

// The args of a page call line, an empty array when it has none.
const json& argsOf(const json& line) {
    static const json none = json::array();
    const auto a = line.find("args");
    return a != line.end() && a->is_array() ? *a : none;
}

std::string textAt(const json& args, std::size_t i) {
    return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : std::string();
}

// The frames open now.
std::set<std::string> openFrames() {
    std::set<std::string> open;
    for (const auto& app : SLVCore::Instance().appManager().apps())
        for (const auto& f : app->appWindow().allFrames()) open.insert(f->frameID());
    return open;
}

// Everything shown, from the three listings, each entry naming its page frame
// under "frame".
std::vector<json> screenEntries(HeadlessDriver& driver, std::ostringstream& out) {
    std::vector<json> all;
    const json presented = shown(driver, out, "presented");
    if (presented.is_array())
        for (const auto& p : presented) all.push_back(p);
    for (const auto& item : host::UserActors::inspect()) all.push_back(item);
    const json views = shown(driver, out, "windowViews");
    if (views.is_array())
        for (const auto& v : views)
            all.push_back({{"kind", "windowView"}, {"tag", v.value("tag", "")}, {"frame", v.value("pageFrame", "")}});
    return all;
}

std::string frameOf(const json& entry) {
    const auto f = entry.find("frame");
    return f != entry.end() && f->is_string() ? f->get<std::string>() : std::string();
}

// What stays on screen when its page closed: an alert (a page may show a
// message and close itself; the tap answers nobody) and the Alipay web
// cashier with its mask (a payment in progress stays visible). A page's
// confirm or prompt is listed as such, and goes with its page.
bool staysAfterItsPage(const json& entry) {
    const std::string kind = entry.value("kind", "");
    const std::string tag = entry.value("tag", "");
    return kind == "alert" || kind == "alertView" || tag == alipay::MQPWebService::kMaskTag;
}

// What a user would answer on screen: everything but toasts and native views.
bool userAnswers(const json& entry) {
    const std::string kind = entry.value("kind", "");
    return kind != "toast" && kind != "nview" && kind != "windowView";
}

// Whether a listed entry answers the page call `c`.
bool answersCall(const json& entry, const SLVOpenCall& c) {
    if (frameOf(entry) != c.frameID) return false;
    if (entry.value("callbackId", "") == c.callbackId) return true;
    const auto ids = entry.find("callbackIds");
    if (ids == entry.end() || !ids->is_array()) return false;
    for (const auto& id : *ids)
        if (id == c.callbackId) return true;
    return false;
}

// Whether `text` names `key` as a whole: not as the start of a longer name.
bool namesKey(const std::string& text, const std::string& key) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        if (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))) return true;
    }
    return false;
}

// A peer's request URL as far as it can be read: percent-decoded twice (a
// request inside a URL inside a URL).
std::string readable(const std::string& url) {
    const std::string once = platform::percentDecode(url).value_or(url);
    return platform::percentDecode(once).value_or(once);
}

// A request a peer holds, as far as it can be read: its URL and, for
// WeChat, the message it read from it when it was opened.
std::string requestText(const std::string& url, bool wechat) {
    std::string text = readable(url);
    if (wechat) text += " " + platform::SimulatedWeChat::shared().requestOf(url).dump();
    return text;
}

// Whether a request the peer holds names the call's own key.
bool heldAtPeer(const std::vector<std::string>& unanswered, const std::string& key, bool wechat) {
    if (key.empty()) return false;
    return std::any_of(unanswered.begin(), unanswered.end(),
                       [&](const std::string& url) { return namesKey(requestText(url, wechat), key); });
}

// What the calls waiting now share with others of their kind: the Alipay
// payment waiting alone (the connector keeps one payment at a time, so only
// it may be waiting for its wallet, its cashier or its gateway), and the
// Apple sign-ins waiting.
struct Waiting {
    std::string soleAlipay;
    std::size_t appleSignIns = 0;
};

// Whether the call is an Apple login or authorize: the calls a sign-in the
// system holds may answer.
bool isAppleSignIn(const CallFacts& facts, const std::string& callbackId) {
    const auto service = facts.services.find(callbackId);
    const auto action = facts.actions.find(callbackId);
    return service != facts.services.end() && service->second == "apple" && action != facts.actions.end() &&
           (action->second == "login" || action->second == "authorize");
}

Waiting waitingNow(const CallFacts& facts) {
    Waiting w;
    std::size_t alipay = 0;
    for (const auto& c : SLVCore::Instance().unansweredCalls()) {
        const auto service = facts.services.find(c.callbackId);
        if (service == facts.services.end()) continue;
        if (c.feature == "Payment" && service->second == "alipay") {
            ++alipay;
            w.soleAlipay = c.callbackId;
        }
        if (c.feature == "OAuth" && isAppleSignIn(facts, c.callbackId)) ++w.appleSignIns;
    }
    if (alipay != 1) w.soleAlipay.clear();
    return w;
}

// Why a page call still waits for its final answer: a reason of its own, as
// far as the state of the application and its peers shows; "" when nothing
// would ever answer it.
std::string reasonToWait(const SLVOpenCall& c, const std::vector<json>& screen, const CallFacts& facts,
                         const Waiting& waiting) {
    if (auto listed = qvtest::listedWaits().find({c.feature, c.method}); listed != qvtest::listedWaits().end())
        return listed->second;
    // Its own screen.
    for (const auto& e : screen)
        if (userAnswers(e) && answersCall(e, c)) return "its " + e.value("kind", "?") + " on screen";
    const bool soleAlipay = c.feature == "Payment" && c.callbackId == waiting.soleAlipay;
    // The web cashier is shown after the gateway's reply, outside any call:
    // the payment it is for is the one the connector keeps.
    if (soleAlipay)
        for (const auto& e : screen)
            if (e.value("tag", "") == alipay::MQPWebService::kMaskTag) return "its web cashier on screen";
    // Its own work in flight.
    for (const auto& tag : platform::MainLoop::shared().detachedTags()) {
        if (tag.frameID == c.frameID &&
            std::find(tag.callbackIds.begin(), tag.callbackIds.end(), c.callbackId) != tag.callbackIds.end())
            return "its own work in flight";
        // The connector's requests (gateway, risk report) start outside a
        // page call, for the payment it keeps.
        if (tag.frameID.empty() && soleAlipay) return "its payment's request in flight";
    }
    const auto key = facts.keys.find(c.callbackId);
    const std::string own = key == facts.keys.end() ? "" : key->second;
    if (c.feature == "Share" || c.feature == "OAuth" || c.feature == "Payment") {
        // A request WeChat never showed (replaced while awaiting its resend)
        // is listed apart, as superseded: nobody's reason to wait.
        if (heldAtPeer(platform::SimulatedWeChat::shared().unanswered(), own, true))
            return "its own request outstanding at WeChat";
        const auto& wallet = platform::SimulatedWallet::shared().unanswered();
        if (heldAtPeer(wallet, own, false)) return "its own request outstanding at the wallet";
        // The cashier's switch to the wallet names no order: it is the kept payment's.
        if (soleAlipay && std::any_of(wallet.begin(), wallet.end(), [](const std::string& url) {
                return readable(url).find("out_trade_no") == std::string::npos;
            }))
            return "its cashier's request outstanding at the wallet";
    }
    if (c.feature == "OAuth" && isAppleSignIn(facts, c.callbackId) &&
        waiting.appleSignIns <= platform::AppleSignIn::shared().heldCount())
        return "its sign-in held by the system";
    if (c.feature != "Audio") return "";
    auto app = SLVCore::Instance().appManager().getFirstApp();
    auto audio = app ? std::dynamic_pointer_cast<PGAudio>(app->getPluginObjFromName("Audio", c.frameID)) : nullptr;
    if (!audio) return "";
    if (c.method == "RecorderExecMethod") {
        const auto ids = audio->recordingCallbackIds();
        return std::find(ids.begin(), ids.end(), c.callbackId) != ids.end() ? "its own recording" : "";
    }
    for (const auto& [id, ctx] : audio->m_pPlayerDic) {
        if (ctx->jsCallbackId != c.callbackId) continue;
        if (ctx->stopped) return "";
        if (ctx->converting) return "its source being converted";
        const auto item = ctx->player ? ctx->player->currentItem() : nullptr;
        if (!item) return "";
        if (item->status() == platform::audio::ItemStatus::Unknown) return "its source loading";
        if (item->status() != platform::audio::ItemStatus::ReadyToPlay) return "";
        // Paused (by the page, an interruption or a route change), it plays on when resumed.
        if (ctx->player->rate() <= 0) return "its player paused";
        return item->currentTime() < item->duration() ? "its player playing before its end" : "";
    }
    return "";
}

}  // namespace sequence_sweep_checks

std::vector<Failure> beforeSettling(HeadlessDriver& driver, std::ostringstream& out, const CallFacts& facts) {
    using namespace sequence_sweep_checks;
    std::vector<Failure> failures;
    const auto waiting = waitingNow(facts);
    const auto open = openFrames();
    const auto screen = screenEntries(driver, out);
    for (const auto& e : screen) {
        const std::string frame = frameOf(e);
        if (!frame.empty() && !open.count(frame) && !staysAfterItsPage(e))
            failures.push_back({"left by a closed page: " + e.value("kind", "?"), e.dump()});
    }
    for (const auto& c : SLVCore::Instance().unansweredCalls())
        if (reasonToWait(c, screen, facts, waiting).empty())
            failures.push_back({"stranded: " + c.feature + "." + c.method, "id \"" + c.callbackId + "\""});
    return failures;
}


namespace sequence_sweep_checks {

// The value of parameter `name` in an order, a result or a query: quoted,
// or up to the next "&"; nothing when the text names none.
std::optional<std::string> parameterIn(const std::string& text, const std::string& name) {
    const std::string mark = name + "=";
    const auto at = text.find(mark);
    if (at == std::string::npos) return std::nullopt;
    std::size_t from = at + mark.size();
    const bool quoted = from < text.size() && text[from] == '"';
    if (quoted) ++from;
    const auto end = text.find(quoted ? '"' : '&', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The order an Alipay result names: its "out_trade_no" parameter in the
// result the wallet (or the cashier) gave; nothing when it names none.
std::optional<std::string> orderNamedIn(const std::string& rawdata) {
    const auto parsed = json::parse(rawdata, nullptr, false);
    const std::string result =
        parsed.is_object() && parsed.contains("result") && parsed["result"].is_string() ? parsed["result"].get<std::string>()
                                                                                          : rawdata;
    return parameterIn(result, "out_trade_no");
}

}  // namespace sequence_sweep_checks

const std::vector<EchoRoad>& echoRoads() {
    using namespace sequence_sweep_checks;
    static const std::vector<EchoRoad> roads = {
        // A transfer's text names the request it was sent for ("[id]", from
        // the URL's "echo"); the last answer holds only its state and size.
        {"XMLHttpRequest", "send",
         [](const json& line) -> std::optional<std::pair<std::string, std::string>> {
             const json& args = argsOf(line);
             if (textAt(args, 1).empty() || textAt(args, 0).empty()) return std::nullopt;
             return std::make_pair(textAt(args, 1), textAt(args, 0));
         },
         [](const json& payload) -> std::optional<std::string> {
             if (payload.value("readyState", 0) != 3) return std::nullopt;
             const std::string text = payload.value("responseText", "");
             const auto open = text.find('['), close = text.find(']');
             if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
             return text.substr(open + 1, close - open - 1);
         }},
        // A payment's key is its order (Alipay) or its prepayid (WeChat): a
        // success names it, in the wallet's result or as WeChat's return key.
        {"Payment", "request",
         [](const json& line) -> std::optional<std::pair<std::string, std::string>> {
             const json& args = argsOf(line);
             const std::string cb = textAt(args, 2);
             if (cb.empty()) return std::nullopt;
             if (textAt(args, 0) == "wxpay" && args.size() > 1 && args[1].is_object())
                 return std::make_pair(cb, args[1].value("prepayid", ""));
             const auto order = parameterIn(textAt(args, 1), "out_trade_no");
             if (!order) return std::nullopt;
             return std::make_pair(cb, *order);
         },
         [](const json& payload) -> std::optional<std::string> {
             if (!payload.is_object() || !payload.contains("rawdata") || !payload["rawdata"].is_string())
                 return std::nullopt;
             const std::string raw = payload["rawdata"].get<std::string>();
             if (payload.value("channel", "") == "wxpay") return raw.empty() ? std::nullopt : std::optional(raw);
             return orderNamedIn(raw);
         }},
        {"OAuth", "login",
         [](const json& line) -> std::optional<std::pair<std::string, std::string>> {
             const json& args = argsOf(line);
             if (textAt(args, 0) != "weixin" || textAt(args, 1).empty() || args.size() < 3 || !args[2].is_object())
                 return std::nullopt;
             return std::make_pair(textAt(args, 1), args[2].value("state", ""));
         },
         // An authorize's code comes with its state; a login's answer names none.
         [](const json& payload) -> std::optional<std::string> {
             if (!payload.is_object() || !payload.contains("code") || !payload.contains("state") ||
                 !payload["state"].is_string() || payload["state"].get<std::string>().empty())
                 return std::nullopt;
             return payload["state"].get<std::string>();
         }},
    };
    return roads;
}

std::optional<std::pair<std::string, std::string>> requestKey(const json& line) {
    using namespace sequence_sweep_checks;
    if (const EchoRoad* road = roadOf(line)) return road->keyOf(line);
    // A WeChat share is known by its text, a mini-program launch by its path.
    const std::string action = line.value("action", "");
    const json& args = argsOf(line);
    if (line.value("feature", "") != "Share" || textAt(args, 1) != "weixin" || args.size() < 3 || !args[2].is_object())
        return std::nullopt;
    const char* field = action == "send" ? "content" : action == "launchMiniProgram" ? "path" : nullptr;
    const auto value = field ? args[2].find(field) : args[2].end();
    if (textAt(args, 0).empty() || value == args[2].end() || !value->is_string() || value->get<std::string>().empty())
        return std::nullopt;
    return std::make_pair(textAt(args, 0), value->get<std::string>());
}

void CallFacts::note(const json& line) {
    using namespace sequence_sweep_checks;
    if (auto key = requestKey(line)) keys[key->first] = key->second;
    const std::string feature = line.value("feature", ""), action = line.value("action", "");
    const json& args = argsOf(line);
    if (feature == "Payment" && action == "request" && !textAt(args, 2).empty())
        services[textAt(args, 2)] = textAt(args, 0);
    if (feature == "OAuth" && (action == "login" || action == "authorize" || action == "logout" ||
                               action == "getUserInfo") && !textAt(args, 1).empty())
        services[textAt(args, 1)] = textAt(args, 0);
    const std::string cb = feature == "Payment" ? textAt(args, 2) : feature == "OAuth" ? textAt(args, 1) : "";
    if (services.count(cb)) actions[cb] = action;
}

const EchoRoad* roadOf(const json& line) {
    const std::string feature = line.value("feature", ""), action = line.value("action", "");
    for (const auto& road : echoRoads())
        if (feature == road.feature && (action == road.action || (feature == "OAuth" && action == "authorize")))
            return &road;
    return nullptr;
}


std::vector<Failure> echoFailures(const std::vector<json>& answers, const std::map<std::string, std::string>& keys,
                                  const std::map<std::string, EchoCall>& calls) {
    using namespace sequence_sweep_checks;
    std::vector<Failure> failures;
    for (const auto& a : answers) {
        const std::string cb = a.value("callbackId", "");
        const auto key = keys.find(cb);
        const auto call = calls.find(cb);
        if (key == keys.end() || call == calls.end() || !call->second.road || !a.contains("payload")) continue;
        const EchoRoad& road = *call->second.road;
        const auto echo = road.echoOf(a["payload"]);
        if (!echo || *echo == key->second) continue;
        const std::string feature = road.feature;
        failures.push_back({"answered with another request's result: " + feature + "." + call->second.action,
                            "id \"" + cb + "\" expects \"" + key->second + "\", got " + a.dump()});
    }
    return failures;
}

namespace sequence_sweep_checks {

bool isFinal(const json& answer) { return !answer.value("keepCallback", false); }

// The code of an error answer; nothing for a success or an answer without one.
std::optional<long long> errorCode(const json& answer) {
    if (answer.value("status", 0) != PGCommandStatusError || !answer.contains("payload")) return std::nullopt;
    const json& payload = answer["payload"];
    if (!payload.is_object() || !payload.contains("code") || !payload["code"].is_number_integer()) return std::nullopt;
    return payload["code"].get<long long>();
}

// The WeChat payments WeChat holds unanswered now, counted by the prepayid
// each names.
std::map<std::string, int> heldPayments() {
    std::map<std::string, int> held;
    for (const auto& url : platform::SimulatedWeChat::shared().unanswered())
        if (const auto prepayId = parameterIn(readable(url), "prepayId")) ++held[*prepayId];
    return held;
}

}  // namespace sequence_sweep_checks

namespace sequence_sweep_checks {

// The callback id of a call line the replacements follow, the slot its call
// waits in and the code it hears when a newer call of the slot replaces it:
// the Alipay connector keeps one payment; a page's sign-in service keeps one
// login, logout or user-information call.
struct SlotCall {
    std::string callbackId, slot;
    long long replacedCode = 0;
};

std::optional<SlotCall> slotCallOf(const json& line) {
    const std::string feature = line.value("feature", ""), action = line.value("action", "");
    const json& args = argsOf(line);
    if (feature == "Payment" && action == "request" && textAt(args, 0) == "alipay" && !textAt(args, 2).empty())
        return SlotCall{textAt(args, 2), "alipay", 6001};
    if (feature == "OAuth" && (action == "login" || action == "logout" || action == "getUserInfo") &&
        !textAt(args, 1).empty()) {
        const auto frame = line.find("frame");
        return SlotCall{textAt(args, 1),
                        "sign-in " + textAt(args, 0) + " of " + (frame != line.end() && frame->is_string() ? frame->get<std::string>() : ""),
                        PGPendingCall::kReplacedCode};
    }
    return std::nullopt;
}

}  // namespace sequence_sweep_checks

void Replacements::before(const json& line, const CallFacts& facts) {
    using namespace sequence_sweep_checks;
    line_ = line;
    waiting_.clear();
    for (const auto& [cb, service] : facts.services)
        if (!answered_.count(cb) && uses_.count(cb) && (service == "wxpay" || slots_.count(cb))) waiting_.insert(cb);
    if (!line.contains("feature")) return;
    if (const auto call = slotCallOf(line)) {
        slots_[call->callbackId] = {call->slot, call->replacedCode};
        ++uses_[call->callbackId];
    } else if (const auto key = requestKey(line)) {
        ++uses_[key->first];
    }
}

void Replacements::after(const std::vector<json>& printed, const CallFacts& facts) {
    using namespace sequence_sweep_checks;
    const auto record = [&] {
        for (const auto& a : printed)
            if (isFinal(a)) answered_.insert(a.value("callbackId", ""));
    };
    // Between lines nothing is taken or held.
    if (line_.is_null()) return record();
    const auto serviceOf = [&](const std::string& cb) {
        const auto s = facts.services.find(cb);
        return s == facts.services.end() ? std::string() : s->second;
    };
    const auto keyOf = [&](const std::string& cb) {
        const auto k = facts.keys.find(cb);
        return k == facts.keys.end() ? std::string() : k->second;
    };
    // A call whose id more than one call line used cannot be told apart.
    const auto single = [&](const std::string& cb) { return uses_.count(cb) && uses_.at(cb) == 1; };
    const auto firstFinal = [&](const std::string& cb) {
        for (std::size_t i = 0; i < printed.size(); ++i)
            if (printed[i].value("callbackId", "") == cb && isFinal(printed[i])) return i;
        return printed.size();
    };
    // A newer call taken in a slot replaces the call waiting there at once:
    // that one's answer comes before anything of the newer call's. A newer
    // call refused at once answers first, and replaces nothing.
    if (const auto newer = line_.contains("feature") ? slotCallOf(line_) : std::nullopt) {
        const std::size_t newerAt = firstFinal(newer->callbackId);
        for (const auto& cb : waiting_) {
            const auto slot = slots_.find(cb);
            if (cb != newer->callbackId && slot != slots_.end() && slot->second.first == newer->slot && single(cb) &&
                single(newer->callbackId) && firstFinal(cb) < newerAt)
                expected_[cb] = {slot->second.second, "replaced by " + newer->callbackId};
        }
    }
    // WeChat shows one payment: one it holds is replaced when it takes
    // another's request (told apart only by a prepayid each call has alone).
    // What it holds changes only while a line runs: read once a line.
    auto held = heldPayments();
    for (const auto& [prepayid, count] : held) {
        const auto before = held_.find(prepayid);
        if (before != held_.end() && before->second >= count) continue;
        for (const auto& cb : waiting_) {
            const std::string key = keyOf(cb);
            if (serviceOf(cb) != "wxpay" || key == prepayid || !single(cb) || !held_.count(key)) continue;
            int sent = 0;
            for (const auto& [other, otherKey] : facts.keys)
                if (otherKey == key && serviceOf(other) == "wxpay") sent += uses_.count(other) ? uses_.at(other) : 0;
            if (sent == 1) expected_[cb] = {PGPendingCall::kReplacedCode, "WeChat took " + prepayid + " in its place"};
        }
    }
    held_ = std::move(held);
    line_ = nullptr;
    record();
}

std::vector<Failure> Replacements::failures(const std::vector<json>& answers) const {
    using namespace sequence_sweep_checks;
    std::vector<Failure> failures;
    for (const auto& [cb, expected] : expected_) {
        const auto a = std::find_if(answers.begin(), answers.end(),
                                    [&](const json& x) { return x.value("callbackId", "") == cb && isFinal(x); });
        if (a == answers.end() || errorCode(*a) == std::optional<long long>(expected.first)) continue;
        const auto slot = slots_.find(cb);
        const bool payment = slot == slots_.end() || slot->second.first == "alipay";
        failures.push_back({std::string("replaced, answered without its replaced code: ") +
                                (payment ? "Payment.request" : "OAuth sign-in"),
                            "id \"" + cb + "\" " + expected.second + ", expects code " + std::to_string(expected.first) +
                                ", got " + a->dump()});
    }
    return failures;
}

std::vector<Failure> afterSettling(HeadlessDriver& driver, std::ostringstream& out,
                                   const std::vector<std::string>& defects) {
    std::vector<Failure> failures;
    for (const auto& f : qvtest::ledgerFailures(defects, qvtest::listedWaits()))
        failures.push_back({f.kind + ": " + (f.call.empty() ? f.callbackId.substr(0, 80) : f.call),
                            "id \"" + f.callbackId + "\""});
    const json presented = shown(driver, out, "presented");
    if (!presented.is_array() || !presented.empty()) failures.push_back({"left presented", presented.dump()});
    for (const auto& item : host::UserActors::inspect())
        if (item.value("kind", "") != "nview")
            failures.push_back({"left on screen: " + item.value("kind", "?"), item.dump()});
    const json views = shown(driver, out, "windowViews");
    if (!views.is_array())
        failures.push_back({"no key window views shown", views.dump()});
    else
        for (const auto& view : views) {
            const std::string tag = view.value("tag", "");
            if (tag == alipay::APayLoadView::kTag || tag == alipay::APayLoadView::kMaskTag ||
                tag == alipay::MQPWebService::kMaskTag)
                failures.push_back({"left on the key window: " + tag, view.dump()});
        }
    if (!platform::MainLoop::shared().settle(kEndWaitMs)) failures.push_back({"work still in flight", ""});
    return failures;
}

}  // namespace sequence_sweep
