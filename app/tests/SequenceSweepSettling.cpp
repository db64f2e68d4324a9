// The settling every sequence ends with: the clock runs out, the user walks
// away, every peer gives up, the application leaves and comes back, the page
// stops its recordings and closes its players.
#include "app/tests/SequenceSweep.hpp"

#include <string>

#include "connectors/wechat/WapAuthHandler.hpp"
#include "host/UserActors.hpp"
#include "platform/MainLoop.hpp"

namespace sequence_sweep {

void settle(const std::function<void(const json&)>& run, const Step& stops) {
    // The user leaves a WeChat web login still shown: its cancel, then the
    // confirmation's leave button; again once the rest is off screen, in
    // case something shown above it took the confirmation's place.
    const auto leaveWebLogin = [&run] {
        if (!wechat::WapAuthHandler::shareWapAuthHandlerInstance()->running()) return;
        run({{"webview", "wechat"}, {"tap", "取消"}});
        run({{"user", "tap"}, {"title", "退出登录"}});
    };
    leaveWebLogin();
    const json walkAway[] = {{{"user", "dismiss"}}, {{"user", "shareSheet"}, {"completed", false}}, {{"user", "tap"}, {"index", 0}}};
    for (int i = 0; i < 200; ++i) {
        const json* acting = nullptr;
        for (const auto& line : walkAway)
            if (!acting && host::UserActors::act(line)) acting = &line;
        if (!acting) break;
        platform::MainLoop::shared().runUntilIdle();
        // Recorded as the line that did it; the act itself already ran.
        run(json{{"#acted", *acting}});
    }
    leaveWebLogin();
    for (const char* peer : {"wechat", "wallet", "appleid"}) run({{"peer", peer}, {"cancelUnanswered", true}});
    run({{"event", "resignActive"}});
    run({{"event", "becomeActive"}});
    for (const auto& line : stops.lines) run(line);
    run({{"wait", 60000}});
}

Step stopsOf(const Sequence& seq) {
    std::string made;
    for (const auto& s : seq.steps)
        if (s.name != "stops")
            for (const auto& l : s.lines) made += l.dump();
    Step stops = seq.steps.back();
    std::erase_if(stops.lines, [&](const json& l) {
        return made.find(json(l["args"][1][0]).dump()) == std::string::npos;
    });
    return stops;
}

}  // namespace sequence_sweep
