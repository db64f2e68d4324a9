// The host framework's instant-app parts played through the executable: the
// share panel its menu opens and its ad component's mini-program bridge.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace instant_app_script_tests {

using nlohmann::json;

namespace {

class InstantAppScriptTest : public qvtest::PlatformTest {};

TEST_F(InstantAppScriptTest, ThePanelListsItsServicesAndTheAdBridgeHearsTheMiniProgram) {
    const auto r = qvtest::runAppScript(root, qvtest::sourceDir() / "demo" / "scripts" / "86-instant-app.jsonl");
    ASSERT_EQ(r.status, 0) << r.firstError();
    // Both forms list WeChat's entries from the package's feature list.
    const json entries = {"WeChat friends", "WeChat Moments", "More sharing", "Cancel"};
    std::vector<json> panels;
    for (const auto& l : r.out)
        if (l.contains("sharePanel")) panels.push_back(l["entries"]);
    EXPECT_EQ(panels, (std::vector<json>{entries, entries}));
    // The chosen entry went to WeChat as a message.
    const auto taps = r.linesWhere("user", "tap");
    ASSERT_FALSE(taps.empty());
    EXPECT_EQ(taps[0]["presented"]["title"], "Share");
    int sends = 0;
    for (const auto& l : r.linesWhere("show", "openedURLs"))
        for (const auto& opened : l["value"])
            if (opened.value("url", "").find("/sendreq") != std::string::npos) ++sends;
    EXPECT_EQ(sends, 1);

    std::vector<json> bridge;
    for (const auto& l : r.out)
        if (l.contains("adBridge")) bridge.push_back(l);
    EXPECT_EQ(bridge, (std::vector<json>{{{"adBridge", "registerApp"}, {"result", true}},
                                         {{"adBridge", "launch"}, {"result", true}},
                                         // heard while the URL is handled
                                         {{"adBridge", "wxApiOnResp"}, {"extMsg", "simulated-ext-msg"}},
                                         {{"adBridge", "handleOpenUrl"}, {"handled", true}}}));
}

}  // namespace

}  // namespace instant_app_script_tests
