#pragma once
// The WeChat app as a simulated peer (bundle id "com.example.wechat"). When a
// URL opens it, it reads the request from the URL's message data or from the
// "content" item of the general pasteboard and answers by opening our
// application's URL, the way the real app does:
//
// - authorisation ("auth/"): "<app id>://oauth?code=…&state=…" (errCode -4:
//   code "authdeny"; other non-zero codes: no code);
// - payment ("pay/"): "<app id>://pay/?returnKey=<prepayId>&ret=<errCode>";
// - a message ("sendreq/"): a share response (command 2020, result
//   <errCode>) in the answer URL when URL parameters are on, else on the
//   pasteboard, with "<app id>://platformId=wechat";
// - a mini-program launch ("jumpWxa/") and a customer-service chat
//   ("customerService/"): answered the same way with commands 2070 (with the
//   settings' extMsg when the code is 0) and 2130;
// - the first universal-link launch of a request that carries a context id
//   but not the token it issued: the "refreshToken" hand-shake with a new
//   token, after which the application resends the request. When another
//   request comes in its place, the first one is never answered (it is
//   listed apart from the unanswered ones, as superseded), except the
//   connector's self-check, which the token alone ends.
//
// Answers go back by our universal link when the request carried one and
// universal links are on, else by our scheme. Settings are plain switches;
// `apply` installs, changes or removes the app. Main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct SimulatedWeChatSettings {
    bool installed = true;
    bool universalLinks = true;  // claims its universal-link host, answers "weixinULAPI://"
    bool urlParams = true;       // answers "weixinURLParamsAPI://", answers messages in the URL
    bool refuse = false;         // installed, but every opening fails
    bool answers = true;         // false: opens, but never answers
    std::int64_t errCode = 0;    // the code it answers
    std::string extMsg = "simulated-ext-msg";  // what a launched mini program hands back
};

class SimulatedWeChat {
public:
    static constexpr const char* kBundleIdentifier = "com.example.wechat";
    static constexpr const char* kUniversalLinkHost = "help.wechat.example";

    static SimulatedWeChat& shared();

    // Installs or removes the app as the settings say.
    void apply(const SimulatedWeChatSettings& settings);
    const SimulatedWeChatSettings& settings() const { return settings_; }

    // What it was opened with and what it answered (tests and the demo).
    const std::vector<std::string>& received() const { return received_; }
    const std::vector<std::string>& answered() const { return answered_; }
    // Each request it read, as {"api": the request's path name, "message":
    // the request's message record (data as JSON binary)}.
    const std::vector<nlohmann::json>& requests() const { return requests_; }
    // The request of a URL it was opened with, read when it was opened:
    // {"api", "message"}; null for a URL it never got or could not read.
    nlohmann::json requestOf(const std::string& url) const;
    // The requests it shows and has not answered (opened while "answers" was
    // off), oldest first.
    const std::vector<std::string>& unanswered() const { return unanswered_; }
    // The requests that got only the token hand-over and then saw another
    // request come in place of their resend, apart from `unanswered`: the
    // user never saw them and the application dropped them, so no call
    // waits on WeChat for them.
    const std::vector<std::string>& superseded() const { return superseded_; }
    // The user gives up on each unanswered request (and on one still waiting
    // for its resend): every one is answered, in order, with the cancel code
    // (-2), as the request's kind is answered. Superseded ones are forgotten
    // unanswered.
    void cancelUnanswered();
    // Removes the app, back to the default settings, forgets tokens and records.
    void reset();

    static constexpr std::int64_t kCancelCode = -2;

private:
    SimulatedWeChat() = default;
    void opened(const std::string& url);
    // Answers the request of `url` with `code`; `handshake`: a universal-link
    // launch without our token gets a token first.
    void respond(const std::string& url, std::int64_t code, bool handshake);
    void answer(const std::string& universalLink, const std::string& appID, const std::string& rest);

    SimulatedWeChatSettings settings_;
    std::vector<std::string> received_;
    std::vector<std::string> answered_;
    std::vector<nlohmann::json> requests_;
    std::map<std::string, nlohmann::json> readOnOpening_;
    std::vector<std::string> unanswered_;
    std::vector<std::string> superseded_;
    // A request answered with a new token, until it comes again.
    std::optional<std::string> awaitingResend_;
    std::string issuedToken_;
    std::uint64_t serial_ = 0;
};

}  // namespace platform
