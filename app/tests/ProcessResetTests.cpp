// The process reset between in-process runs (the driver-line fuzz target,
// the sequence sweep) leaves nothing behind that a later run could see: the
// same scripts played on a second launch in the same process print what
// they printed on the first. Only what differs between any two runs is
// masked: the temporary sandbox's path, random identifiers (identifiers in
// UUID form, the device identifier) and real times in error texts.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/ProcessReset.hpp"
#include "host/HeadlessDriver.hpp"
#include "platform/Sandbox.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace process_reset_tests {

namespace {

namespace fs = std::filesystem;

constexpr double kRunClock = 1.8e9;
constexpr std::int64_t kEndWaitMs = 2000;

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One launch playing `scripts`: what it printed, one entry per line.
std::vector<std::string> playOnce(const std::vector<fs::path>& scripts) {
    const std::size_t mark = registerApplicationOnce();
    auto delegate = launchInProcess(qvtest::sourceDir() / "demo", kRunClock);
    const std::string sandbox = platform::Sandbox::shared().root().string();
    std::ostringstream out, err;
    {
        HeadlessDriver driver(out, err);
        driver.setEndWait(kEndWaitMs);
        for (const auto& script : scripts) {
            std::ifstream in(script);
            driver.runScript(in);
        }
    }
    endInProcessRun(std::move(delegate), mark, kEndWaitMs);

    std::string text = out.str() + err.str();
    replaceAll(text, sandbox, "<sandbox>");
    static const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    text = std::regex_replace(text, uuid, "<uuid>");
    // The device identifier the risk component logs (its first 20 characters).
    static const std::regex utdid(",[A-Za-z0-9+/]{20},");
    text = std::regex_replace(text, utdid, ",<utdid>,");
    // The real time a failed connection took, in its error text.
    static const std::regex took("after [0-9]+ ms");
    text = std::regex_replace(text, took, "after <n> ms");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ProcessResetTest, ASecondRunAfterTheResetPrintsWhatTheFirstPrinted) {
    // Scripts that reach the page services, windows, audio, files, the
    // connectors, the risk component, logins and shares.
    std::vector<fs::path> scripts;
    for (const char* name : {"20-page-services", "30-windows", "55-audio", "60-files", "70-wechat", "80-payment",
                             "82-login", "84-share", "88-device-integrity"})
        scripts.push_back(qvtest::sourceDir() / "demo" / "scripts" / (std::string(name) + ".jsonl"));
    const auto first = playOnce(scripts);
    const auto second = playOnce(scripts);
    ASSERT_GT(first.size(), 100u);
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        const std::string a = i < first.size() ? first[i] : "(none)";
        const std::string b = i < second.size() ? second[i] : "(none)";
        EXPECT_EQ(a, b) << "line " << i + 1;
    }
}

}  // namespace process_reset_tests
