// The WeChat connector's own entries and its log through the executable.
#include <httplib.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/Crypto.hpp"
#include "platform/Image.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace we_chat_entry_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Plays "wechat" script lines through the executable and checks what the connector leaves behind:
// its log file, the results of its calls and the callbacks that follow. Each test runs a whole
// script to its end and then picks the printed lines by action with wechatLines(). The QR login
// also needs a loopback HTTP server in WeChat's place, which has to be up before the run, because
// its port goes on the command line, and may stop only after it.
class WeChatEntryScriptTest : public qvtest::PlatformTest {
protected:
    using Run = qvtest::ScriptRun;
    Run run(const std::vector<json>& lines, const std::string& options = "") {
        return qvtest::runAppLines(root, lines, options);
    }
    static std::vector<json> wechatLines(const Run& r, const std::string& action) { return r.linesWhere("wechat", action); }
    static std::vector<std::string> readLines(const fs::path& file) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(WeChatEntryScriptTest, TheConnectorLogGoesToItsFileAndNotToStandardError) {
    const fs::path log = root / "connector.log";
    // The two calls give the connector something to log; an empty file would let the prefix loop
    // below pass without checking a line.
    const Run r = run({{{"wechat", "register"}}, {{"wechat", "auth"}, {"state", "s1"}}},
                      "--connector-log '" + log.string() + "'");
    EXPECT_EQ(r.status, 0);
    const auto lines = readLines(log);
    ASSERT_FALSE(lines.empty());
    // rfind with start position 0 can match only at the beginning, so 0 means the line starts with
    // the prefix. Standard error is searched at every position instead.
    for (const auto& l : lines) EXPECT_EQ(l.rfind("wxlog:", 0), 0u) << l;
    for (const auto& l : r.err) EXPECT_EQ(l.find("wxlog:"), std::string::npos) << l;

    // A file that cannot be written stops the run before it starts.
    const Run bad = run({{{"wechat", "register"}}}, "--connector-log '" + (root / "no" / "such" / "dir.log").string() + "'");
    // Status 2 marks a bad option, apart from the 1 that a failing script line gives. No output
    // shows that not even "register" was played.
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.out.empty());
}

TEST_F(WeChatEntryScriptTest, TheApplicationAnswersWeChatOpensItAndChecksItsUniversalLink) {
    // The peer line comes first so that WeChat is installed and takes universal links by the time
    // the connector registers. The wait leaves time for the self-check steps, which are printed
    // one line each.
    const Run r = run({{{"peer", "wechat"}, {"installed", true}, {"universalLinks", true}, {"urlParams", true}},
                       {{"wechat", "register"}},
                       {{"wechat", "sendResp"}, {"class", "GetMessageFromWXResp"}, {"text", "hello"}},
                       {{"wechat", "openApp"}},
                       {{"wechat", "selfCheck"}},
                       {{"wait", 1000}},
                       {{"show", "openedURLs"}}});
    EXPECT_EQ(r.status, 0) << r.firstError();
    EXPECT_EQ(wechatLines(r, "sendResp"),
              (std::vector<json>{{{"wechat", "sendResp"}, {"class", "GetMessageFromWXResp"}, {"result", true}}}));
    EXPECT_EQ(wechatLines(r, "openApp"), (std::vector<json>{{{"wechat", "openApp"}, {"result", true}}}));
    // The self-check reports its steps in order, each passed.
    std::vector<int> steps;
    for (const auto& l : wechatLines(r, "selfCheck")) {
        steps.push_back(l["step"]);
        EXPECT_EQ(l["success"], true) << l.dump();
    }
    // Comparing the whole list catches a missing, repeated or swapped step, which a count of seven
    // would not.
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(WeChatEntryScriptTest, QrLoginShowsTheCodeThenHearsTheScanAndTheConfirmation) {
    httplib::Server server;
    std::mutex mutex;
    // The server hands these out one poll at a time: 404 leads to onQrcodeScanned, then 405 with
    // its code leads to onAuthFinish and "QR-CODE-1".
    std::deque<json> polls = {{{"wx_errcode", 404}}, {{"wx_errcode", 405}, {"wx_code", "QR-CODE-1"}}};
    // The picture is 7 pixels wide while the answer's "qrcodelength" is 1, so the width of 7
    // expected below can only come from the decoded image.
    auto png = platform::image::encodePNG(platform::image::solid(7, 7, 0x000000FF));
    ASSERT_TRUE(png);
    const json qr = {{"errcode", 0}, {"uuid", "U-1"}, {"qrcode", {{"qrcodelength", 1}, {"qrcodebase64", platform::crypto::base64Encode(*png)}}}};
    // The handlers hold references to locals of this test, so the server has to be stopped before
    // those go out of scope.
    server.Get("/connect/sdk/qrconnect", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(qr.dump(), "application/json");
    });
    server.Get("/connect/l/qrconnect", [&](const httplib::Request&, httplib::Response& res) {
        // httplib serves requests from several threads, so taking the next poll answer is done
        // under the lock.
        std::lock_guard lock(mutex);
        // The front is copied before it is popped. Once the queue is empty, further polls get 408
        // and cause no second callback.
        json answer = polls.empty() ? json{{"wx_errcode", 408}} : polls.front();
        if (!polls.empty()) polls.pop_front();
        res.set_content(answer.dump(), "application/json");
    });
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);
    const Run r = run({{{"wechat", "qrLogin"}, {"appId", "wxdemoappid0001"}, {"nonceStr", "n"}, {"timeStamp", "1700000000"},
                        {"signature", "sig"}, {"file", "_doc/qr.png"}},
                       {{"wait", 1000}},
                       {{"wait", 2000}},
                       {{"wait", 2000}}},
                      "--wechat-hosts http://127.0.0.1:" + std::to_string(port));
    // run() returns only after the executable has exited, so no poll of its own is still open when
    // the server stops.
    qvtest::stopLoopback(server, thread);
    EXPECT_EQ(r.status, 0) << r.firstError();
    EXPECT_EQ(wechatLines(r, "qrLogin"), (std::vector<json>{{{"wechat", "qrLogin"}, {"result", true}}}));
    const auto got = wechatLines(r, "onAuthGotQrcode");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["width"], 7);
    EXPECT_EQ(got[0]["file"], "_doc/qr.png");
    // Only a non-empty image is required, as the byte count depends on the PNG encoder.
    EXPECT_GT(got[0]["bytes"].get<int>(), 0);
    EXPECT_EQ(wechatLines(r, "onQrcodeScanned").size(), 1u);
    EXPECT_EQ(wechatLines(r, "onAuthFinish"),
              (std::vector<json>{{{"wechat", "onAuthFinish"}, {"errCode", 0}, {"code", "QR-CODE-1"}}}));
}

}  // namespace

}  // namespace we_chat_entry_script_tests
