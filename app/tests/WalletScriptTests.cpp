// The simulated Alipay wallet scripted through the executable's "peer" line.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

namespace wallet_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class WalletScriptTest : public qvtest::PlatformTest {
protected:
    // Exit status and the "peer" lines printed by a run of `script`.
    std::pair<int, std::vector<json>> run(const std::string& script) {
        const fs::path file = root / "wallet.jsonl";
        std::ofstream(file) << script;
        const fs::path out = root / "out.txt";
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                                "' --script '" + file.string() + "' >'" + out.string() + "' 2>/dev/null";
        const int rc = std::system(cmd.c_str());
        std::vector<json> lines;
        std::ifstream o(out);
        for (std::string line; std::getline(o, line);) {
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("peer")) lines.push_back(std::move(j));
        }
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, lines};
    }
};

TEST_F(WalletScriptTest, PeerLineSwitchesTheWallet) {
    auto [status, lines] = run(R"({"peer": "wallet", "universalLinks": false, "resultStatus": "6001"})" "\n"
                               R"({"peer": "wallet", "installed": false, "resultStatus": 4011})" "\n");
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (json{{"peer", "wallet"}, {"installed", true}, {"universalLinks", false}, {"answers", true},
                              {"resultStatus", "6001"}}));
    EXPECT_EQ(lines[1], (json{{"peer", "wallet"}, {"installed", false}, {"universalLinks", false}, {"answers", true},
                              {"resultStatus", "4011"}}));

    auto [badStatus, badLines] = run(R"({"peer": "wallet", "resultStatus": [1]})" "\n");
    EXPECT_EQ(badStatus, 1);
    EXPECT_TRUE(badLines.empty());
}

}  // namespace

}  // namespace wallet_script_tests
