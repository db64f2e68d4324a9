// Alipay payments through the executable off the wallet road: the wallet is
// absent and the order goes to a loopback cashier gateway, whose web page
// the script drives in the web cashier; and the wallet's answer by universal
// link, continued as a web-browsing activity.
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/alipay/gateway/APayFrame.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "platform/AsciiText.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace alipay_gateway_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every byte but unreserved ASCII as "%XX".
std::string escaped(const std::string& text) { return platform::percentEscape(text, "-_.~"); }

class AlipayGatewayScriptTest : public qvtest::PlatformTest {
protected:
    // The page answers of a run of `lines` with `options`, by callback id.
    std::map<std::string, std::vector<json>> run(const std::vector<json>& lines, const std::string& options = "") {
        const fs::path script = root / "pay.jsonl";
        {
            std::ofstream s(script);
            for (const auto& l : lines) s << l.dump() << "\n";
        }
        const fs::path out = root / "out.txt";
        const fs::path err = root / "err.txt";
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() + "' " +
                                options + " --script '" + script.string() + "' >'" + out.string() + "' 2>'" +
                                err.string() + "'";
        const int rc = std::system(cmd.c_str());
        std::ifstream errors(err);
        const std::string firstError = [&] {
            std::string line;
            std::getline(errors, line);
            return line;
        }();
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << firstError;
        std::map<std::string, std::vector<json>> answers;
        printed.clear();
        std::ifstream o(out);
        for (std::string line; std::getline(o, line);) {
            auto j = json::parse(line, nullptr, false);
            printed.push_back(j);
            if (j.is_object() && j.contains("callbackId")) answers[j["callbackId"].get<std::string>()].push_back(j);
            if (j.is_object() && j.contains("error")) ADD_FAILURE() << line;
        }
        return answers;
    }
    // The first printed line that has `key` equal to `value`.
    json printedLine(const std::string& key, const json& value) const {
        for (const auto& j : printed)
            if (j.is_object() && j.contains(key) && j[key] == value) return j;
        return nullptr;
    }
    static json pay(const std::string& trade, const std::string& cbid) {
        return {{"feature", "Payment"},
                {"action", "request"},
                {"args", {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"" + trade + "\"&total_fee=\"0.01\"", cbid}}};
    }
    static json channels() { return {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}}; }
    // The result dictionary an answer carries (null for a failure).
    static json paid(const json& answer) {
        if (answer["status"] != 1) return nullptr;
        return json::parse(answer["payload"]["rawdata"].get<std::string>(), nullptr, false);
    }
    // The gateway's whole reply to a cashier request for `order` (its
    // "external_info"); called on the server's threads.
    using ReplyFor = std::function<json(const std::string& order)>;
    // Serves the cashier gateway, answering each cashier request with `form`
    // (or the reply `replyFor` gives) and each configuration request with
    // `config`.
    struct Gateway {
        explicit Gateway(json form, json config = json::object())
            : Gateway(ReplyFor([form](const std::string&) { return json{{"form", form}}; }), std::move(config)) {}
        explicit Gateway(ReplyFor replyFor, json config = json::object()) {
            server.Post(".*", [replyFor, config](const httplib::Request& req, httplib::Response& res) {
                auto frame = alipaytest::decodeRequest(alipaytest::bytesOf(req.body));
                if (!frame || !frame->hasEnvelope) {
                    res.status = 400;
                    return;
                }
                const json params = alipaytest::requestParams(*frame, req.get_header_value("Msp-Gzip") == "true");
                const json answer = params.value("action", json()).value("type", "") == "sdkConfig"
                                        ? json{{"st_sdk_config", config}}
                                        : replyFor(params.value("external_info", ""));
                res.set_header("Msp-Gzip", "false");
                res.set_content(alipaytest::resultReply(*frame, answer), "application/octet-stream");
            });
            port = qvtest::startLoopback(server, thread);
        }
        ~Gateway() { qvtest::stopLoopback(server, thread); }
        std::string options() const {
            return "--cashier-gateway http://127.0.0.1:" + std::to_string(port) + " --cashier-public-key " +
                   alipaytest::gatewayPublicKeyBase64();
        }
        httplib::Server server;
        std::thread thread;
        int port = 0;
    };
    // The values of the printed {"show": name} lines, in order.
    std::vector<json> shows(const std::string& name) const {
        std::vector<json> values;
        for (const auto& j : printed)
            if (j.is_object() && j.value("show", "") == name) values.push_back(j["value"]);
        return values;
    }
    // The tags of a "windowViews" look.
    static std::vector<std::string> tags(const json& views) {
        std::vector<std::string> out;
        for (const auto& v : views) out.push_back(v.value("tag", ""));
        return out;
    }
    static json wappay(const std::string& page) {
        return json{{"onload", {{"name", "js://wappay('" + page + "','http://127.0.0.1:9/return')"}}}};
    }
    // Real time for the gateway's reply, in steps that stay within the render
    // check's own limit (3 s on the clock).
    static void awaitGateway(std::vector<json>& lines) {
        lines.push_back({{"wait", 1400}});
        lines.push_back({{"wait", 1400}});
    }
    // Runs `lines` through `gateway`, in which "cb-pay2" replaced "cb-pay1":
    // cb-pay1 hears the quit result once and no call is left unanswered.
    // The one answer cb-pay2 heard (null when it heard none or several).
    json runReplacingPayment(const std::vector<json>& lines, const Gateway& gateway) {
        auto answers = run(lines, gateway.options() + " --report-unanswered");
        EXPECT_EQ(answers["cb-pay1"].size(), 1u);
        for (const auto& replaced : answers["cb-pay1"])
            EXPECT_EQ(replaced["payload"], (json{{"code", 6001}, {"message", ""}}));
        EXPECT_EQ(shows("unanswered"), std::vector<json>{json::array()});
        EXPECT_EQ(answers["cb-pay2"].size(), 1u);
        return answers["cb-pay2"].size() == 1 ? answers["cb-pay2"][0] : json();
    }
    std::vector<json> printed;
};

TEST_F(AlipayGatewayScriptTest, WalletAbsentOrderEndsInTheWebCashiersResult) {
    httplib::Server server;
    std::mutex mutex;
    std::vector<json> actions;
    server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        auto frame = alipaytest::decodeRequest(alipaytest::bytesOf(req.body));
        if (!frame || !frame->hasEnvelope) {
            res.status = 400;
            return;
        }
        const json params = alipaytest::requestParams(*frame, req.get_header_value("Msp-Gzip") == "true");
        {
            std::lock_guard lock(mutex);
            actions.push_back(params.value("action", json()));
        }
        const json answer =
            params.value("action", json()).value("type", "") == "sdkConfig"
                ? json{{"st_sdk_config", json::object()}}
                : json{{"form",
                        {{"onload",
                          {{"name", "js://wappay('https://pay.example/cashier','https://shop.example/return')"}}}}}};
        res.set_header("Msp-Gzip", "false");
        res.set_content(alipaytest::resultReply(*frame, answer), "application/octet-stream");
    });
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);

    const std::string options = "--cashier-gateway http://127.0.0.1:" + std::to_string(port) +
                                " --cashier-public-key " + alipaytest::gatewayPublicKeyBase64();
    auto answers = run({channels(),
                        {{"peer", "wallet"}, {"installed", false}},
                        pay("GW0001", "cb-alipay"),
                        // Real time for the gateway's reply, in steps that stay
                        // within the render check's own limit (3 s on the clock):
                        // a reply that comes during a longer wait would see the
                        // check time out within that same wait.
                        {{"wait", 1400}},
                        {{"wait", 1400}},
                        {{"webview", "check"}, {"status", 200}},
                        {{"webview", "cashier"},
                         {"navigate", "https://shop.example/return?end_code=9000&result=out_trade_no%3DGW0001"}},
                        {{"wait", 3000}}},
                       options);
    qvtest::stopLoopback(server, thread);

    ASSERT_EQ(answers["cb-alipay"].size(), 1u);
    EXPECT_EQ(paid(answers["cb-alipay"][0]), (json{{"memo", ""}, {"result", "out_trade_no=GW0001"}, {"resultStatus", "9000"}}));
    std::lock_guard lock(mutex);
    ASSERT_GE(actions.size(), 1u);
    EXPECT_EQ(actions[0], (json{{"type", "cashier"}, {"method", "main"}}));
}

TEST_F(AlipayGatewayScriptTest, TheGatewaysConfirmDialogIsOnScreenAndItsOkRunsTheDownload) {
    Gateway gateway(json{{"onload",
                          {{"name", "js://confirm('Pay?','Install the wallet','OK','No',"
                                    "'js://download(https://d.example/wallet)','js://exit()')"}}}});
    ASSERT_GT(gateway.port, 0);
    auto answers = run({channels(),
                        {{"peer", "wallet"}, {"installed", false}},
                        pay("CF0001", "cb-alipay"),
                        {{"wait", 5000}},
                        {{"wait", 2000}},  // real time for a reply whose request started late
                        {{"show", "presented"}},
                        {{"alert", "tap"}, {"title", "OK"}},
                        {{"show", "presented"}},
                        {{"show", "openedURLs"}}},
                       gateway.options());
    ASSERT_EQ(answers["cb-alipay"].size(), 1u);
    EXPECT_EQ(answers["cb-alipay"][0]["status"], 2);  // the dialog's result comes at once
    const auto shows = [&](const std::string& name) {
        std::vector<json> values;
        for (const auto& j : printed)
            if (j.is_object() && j.value("show", "") == name) values.push_back(j["value"]);
        return values;
    };
    const auto presented = shows("presented");
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[0], json::parse(R"([{"kind": "alert", "title": "Pay?", "message": "Install the wallet",
                                             "actions": ["No", "OK"], "frame": ""}])"));
    EXPECT_EQ(presented[1], json::array());
    EXPECT_EQ(printedLine("user", "tap")["presented"]["title"], "Pay?");
    const auto opened = shows("openedURLs");
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_FALSE(opened[0].empty());
    EXPECT_EQ(opened[0].back()["url"], "https://d.example/wallet");
}

TEST_F(AlipayGatewayScriptTest, ACommittedCashierPageThatFailsEndsThePaymentWithALoadFailure) {
    Gateway gateway(json{{"onload", {{"name", "js://wappay('https://pay.example/cashier','https://shop.example/return')"}}}});
    ASSERT_GT(gateway.port, 0);
    // The server's answer commits the page; a failure after it ends the payment.
    auto answers = run({channels(),
                        {{"peer", "wallet"}, {"installed", false}},
                        pay("LF0001", "cb-alipay"),
                        // Real time for the gateway's reply, in steps that stay
                        // within the render check's own limit (3 s on the clock).
                        {{"wait", 1400}},
                        {{"wait", 1400}},
                        {{"webview", "check"}, {"status", 200}},
                        {{"webview", "cashier"}, {"respond", 200}},
                        {{"webview", "cashier"}, {"fail", -1001}},
                        {{"wait", 1000}}},
                       gateway.options());
    ASSERT_EQ(answers["cb-alipay"].size(), 1u);
    EXPECT_EQ(answers["cb-alipay"][0]["payload"], (json{{"code", 6002}, {"message", "web加载失败"}}));
    EXPECT_EQ(printedLine("webview", "cashier").value("respond", 0), 200);
}

TEST_F(AlipayGatewayScriptTest, TheDemoPaysWithoutTheWalletIntoTheClosedGatewayOnce) {
    std::vector<json> lines;
    std::ifstream demo(qvtest::sourceDir() / "demo" / "scripts" / "80-payment.jsonl");
    for (std::string line; std::getline(demo, line);)
        if (!line.empty() && line[0] == '{') lines.push_back(json::parse(line));
    auto answers = run(lines);
    ASSERT_EQ(answers["cb-alipay-gateway"].size(), 1u) << json(printed).dump();
    EXPECT_EQ(answers["cb-alipay-gateway"][0]["payload"],
              (json{{"code", 6002}, {"message", "Error Domain=NSURLErrorDomain Code=-1004"}}));
}

// A launch list the gateway pushed names this application and a scheme that
// opens no app: neither carries the next run's order; the order goes to the
// wallet's own scheme and, the wallet being absent, to the gateway.
TEST_F(AlipayGatewayScriptTest, APushedLaunchListNeverTurnsTheOrderBackOnTheApplication) {
    {
        Gateway gateway(json::object(), {{"launchAppSwitch", json::array({{{"scheme", "alipays"}},
                                                                          {{"scheme", "javascript"}},
                                                                          {{"scheme", "QuorvelDemo"}},
                                                                          {{"scheme", "quorveldemo"}}})}});
        ASSERT_GT(gateway.port, 0);
        run({{{"alipay", "fetchSdkConfig"}}, {{"wait", 1400}}, {{"wait", 1400}}}, gateway.options());
        EXPECT_EQ(printedLine("alipay", "fetchSdkConfig")["result"], true);
    }
    // The next run: the closed gateway answers the payment.
    auto answers = run({channels(),
                        {{"peer", "wallet"}, {"installed", false}},
                        pay("SECRET_B", "cb-B"),
                        {{"wait", 1400}},
                        {{"wait", 1400}},
                        {{"show", "openedURLs"}}});
    ASSERT_EQ(answers["cb-B"].size(), 1u);
    EXPECT_EQ(answers["cb-B"][0]["payload"]["code"], 6002);
    const json opened = printedLine("show", "openedURLs")["value"];
    ASSERT_TRUE(opened.is_array());
    std::vector<std::string> schemes;
    for (const auto& o : opened) {
        const std::string url = o.value("url", "");
        schemes.push_back(url.substr(0, url.find(':')));
    }
    EXPECT_EQ(schemes, (std::vector<std::string>{"https", "alipays"}));
}

TEST_F(AlipayGatewayScriptTest, AGatewayThatRedirectsInALoopAnswersTooManyRedirects) {
    httplib::Server server;
    server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.path, 307); });
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);
    auto answers = run({channels(),
                        {{"peer", "wallet"}, {"installed", false}},
                        pay("RL0001", "cb-alipay"),
                        {{"wait", 1400}},
                        {{"wait", 1400}}},
                       "--cashier-gateway http://127.0.0.1:" + std::to_string(port) + " --cashier-public-key " +
                           alipaytest::gatewayPublicKeyBase64());
    qvtest::stopLoopback(server, thread);
    ASSERT_EQ(answers["cb-alipay"].size(), 1u);
    EXPECT_EQ(answers["cb-alipay"][0]["payload"],
              (json{{"code", 6002}, {"message", "Error Domain=NSURLErrorDomain Code=-1007"}}));
}

TEST_F(AlipayGatewayScriptTest, TheWalletsUniversalLinkAnswerReachesThePendingPayment) {
    const json memo = {{"ResultStatus", "9000"}, {"memo", ""}, {"result", "out_trade_no=UL0001"}};
    const std::string answer = "quorveldemo://safepay/?" + escaped(json{{"memo", memo}}.dump());
    const std::string link = "https://127.0.0.1:9/p/s/ulink/?scheme=" + escaped(answer);
    auto activity = [&](const json& fields) { return json{{"event", "userActivity"}, {"activity", fields}}; };
    // Another kind of activity is not the wallet's answer.
    auto answers = run({channels(),
                        {{"peer", "wallet"}, {"answers", false}},
                        pay("UL0001", "cb-alipay"),
                        {{"wait", 300}},
                        activity({{"activityType", "com.example.handoff"}, {"webpageURL", link}}),
                        {{"wait", 300}}});
    EXPECT_TRUE(answers["cb-alipay"].empty());

    answers = run({channels(),
                   {{"peer", "wallet"}, {"answers", false}},
                   pay("UL0001", "cb-alipay"),
                   {{"wait", 300}},
                   activity({{"webpageURL", link}}),
                   {{"wait", 300}}});
    ASSERT_EQ(answers["cb-alipay"].size(), 1u);
    EXPECT_EQ(paid(answers["cb-alipay"][0]), (json{{"memo", ""}, {"result", "out_trade_no=UL0001"}, {"resultStatus", "9000"}}));
}

// A payment whose cashier is closing with its result when a newer payment
// starts hears that result, not the quit result; the newer payment's own
// cashier answers it with its own result.
TEST_F(AlipayGatewayScriptTest, APaymentReplacedWhileItsCashierClosesHearsItsOwnResult) {
    Gateway gateway(wappay("https://pay.example/cashier"));
    ASSERT_GT(gateway.port, 0);
    std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", false}}, pay("TW0001", "cb-pay1")};
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"webview", "cashier"},
                     {"navigate", "http://127.0.0.1:9/return?resultStatus=9000&result=out_trade_no%3DTW0001"}});
    lines.push_back({{"wait", 100}});  // the cashier is still sliding out
    lines.push_back(pay("TW0002", "cb-pay2"));
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"webview", "cashier"}, {"navigate", "sdklite://h5quit?resultStatus=4000&memo=m"}});
    lines.push_back({{"wait", 1000}});
    auto answers = run(lines, gateway.options());
    ASSERT_EQ(answers["cb-pay1"].size(), 1u);
    EXPECT_EQ(paid(answers["cb-pay1"][0]),
              (json{{"memo", ""}, {"result", "out_trade_no=TW0001"}, {"resultStatus", "9000"}}));
    ASSERT_EQ(answers["cb-pay2"].size(), 1u);
    EXPECT_EQ(answers["cb-pay2"][0]["payload"], (json{{"code", 4000}, {"message", "m"}}));
}

// A newer payment takes the shown cashier of the one it replaces away: its
// page is the first screen of a cashier of its own, and nothing of the
// replaced payment is left under it to answer it.
TEST_F(AlipayGatewayScriptTest, APaymentReplacedWhileItsCashierIsShownLeavesNothingForTheNextOne) {
    Gateway gateway(wappay("https://pay.example/cashier"));
    ASSERT_GT(gateway.port, 0);
    std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", false}}, pay("TW0001", "cb-pay1")};
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"webview", "cashier"}, {"finish", true}});
    lines.push_back({{"wait", 100}});
    lines.push_back(pay("TW0002", "cb-pay2"));
    lines.push_back({{"show", "windowViews"}});
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"webview", "cashier"}, {"tap", "back"}});
    lines.push_back({{"wait", 1000}});
    lines.push_back({{"show", "windowViews"}});
    auto answers = run(lines, gateway.options());
    ASSERT_EQ(answers["cb-pay1"].size(), 1u);
    EXPECT_EQ(answers["cb-pay1"][0]["payload"], (json{{"code", 6001}, {"message", ""}}));
    ASSERT_EQ(answers["cb-pay2"].size(), 1u);
    EXPECT_EQ(answers["cb-pay2"][0]["payload"], (json{{"code", 6001}, {"message", ""}}));
    // The back item closed the newer payment's only screen.
    const json back = printedLine("tap", "back");
    EXPECT_EQ(back["shown"], false);
    EXPECT_EQ(back["screens"], 0);
    // The replaced payment's cashier (its mask) left as the newer payment
    // started, whose gateway request shows its loading view (the render
    // check's own hidden web view may be up too); at the end nothing is left.
    const auto looks = shows("windowViews");
    ASSERT_EQ(looks.size(), 2u);
    const auto first = tags(looks[0]);
    EXPECT_EQ(std::count(first.begin(), first.end(), "alipayCashierMask"), 0) << looks[0];
    EXPECT_EQ(std::count(first.begin(), first.end(), "alipayLoading"), 1) << looks[0];
    EXPECT_EQ(tags(looks[1]), std::vector<std::string>{""});
}

// The gateway leaves its loading view up for a "wappay" command, for the
// render check to take down; where no check runs, the router takes it down:
// an empty page, the "disable_wappay" gate (configured by the first run's
// delivery) and the older authorisation's page.
TEST_F(AlipayGatewayScriptTest, RoadsWithoutTheRenderCheckLeaveNoLoadingViewOnTheWindow) {
    const json gate = {{"disable_wappay", "10000"}};
    {
        Gateway gateway(wappay(""), gate);
        ASSERT_GT(gateway.port, 0);
        std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", false}}, pay("LV0001", "cb-empty")};
        awaitGateway(lines);
        lines.push_back({{"show", "windowViews"}});
        auto answers = run(lines, gateway.options());
        ASSERT_EQ(answers["cb-empty"].size(), 1u);
        EXPECT_EQ(answers["cb-empty"][0]["payload"], (json{{"code", 4000}, {"message", "未知支付错误"}}));
        ASSERT_EQ(shows("windowViews").size(), 1u);
        EXPECT_EQ(tags(shows("windowViews")[0]), std::vector<std::string>{""});
    }
    Gateway gateway(wappay("https://pay.example/cashier"), gate);
    ASSERT_GT(gateway.port, 0);
    std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", false}}, pay("LV0002", "cb-gate")};
    awaitGateway(lines);
    lines.push_back({{"show", "windowViews"}});
    lines.push_back({{"webview", "cashier"}, {"tap", "back"}});
    lines.push_back({{"wait", 2000}});
    lines.push_back({{"alipay", "auth"}, {"appID", "2021"}, {"pid", "P1"}});
    awaitGateway(lines);
    lines.push_back({{"show", "windowViews"}});
    auto answers = run(lines, gateway.options());
    ASSERT_EQ(answers["cb-gate"].size(), 1u);
    EXPECT_EQ(answers["cb-gate"][0]["status"], 2);
    const auto looks = shows("windowViews");
    ASSERT_EQ(looks.size(), 2u);
    // The landing page and the authorisation's page are shown, over their
    // mask, with no loading view left.
    for (const auto& look : looks) {
        const auto shown = tags(look);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "alipayCashierMask"), 1) << look;
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "alipayLoading"), 0) << look;
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "alipayLoadingMask"), 0) << look;
    }
    EXPECT_EQ(printedLine("tap", "back")["url"], "");
}

// The older authorisation entry while a page payment waits for the wallet:
// the payment hears the quit result once, the wallet's late answer for it
// takes nothing's place, and the authorisation (its page in the cashier)
// hears its own result.
TEST_F(AlipayGatewayScriptTest, TheAuthorisationEntryAnswersThePaymentItReplacesAndHearsItsOwnResult) {
    Gateway gateway(wappay("https://auth.example/login"));
    ASSERT_GT(gateway.port, 0);
    const json memo = {{"ResultStatus", "9000"}, {"memo", ""}, {"result", "out_trade_no=AU0001"}};
    std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"answers", false}}, pay("AU0001", "cb-P1"),
                               {{"wait", 300}}, {{"alipay", "auth"}, {"appID", "2021"}, {"pid", "P1"}}};
    awaitGateway(lines);
    lines.push_back({{"event", "openURL"}, {"url", "quorveldemo://safepay/?" + escaped(json{{"memo", memo}}.dump())}});
    lines.push_back({{"wait", 300}});
    lines.push_back({{"webview", "cashier"}, {"tap", "back"}});
    lines.push_back({{"wait", 1000}});
    auto answers = run(lines, gateway.options());
    ASSERT_EQ(answers["cb-P1"].size(), 1u);
    EXPECT_EQ(answers["cb-P1"][0]["payload"], (json{{"code", 6001}, {"message", ""}}));
    std::vector<json> auth;
    for (const auto& j : printed)
        if (j.is_object() && j.value("alipay", "") == "auth") auth.push_back(j["result"]);
    EXPECT_EQ(auth, (std::vector<json>{{{"result", ""}, {"memo", ""}, {"resultStatus", "6001"}}}));
}

// A payment's end code is its own: the older payment's reply carried one,
// the newer payment's cashier closes without a code (the user backs out) and
// hears "6001", not the older order's code; its own reply's code still counts.
TEST_F(AlipayGatewayScriptTest, ACashierClosedWithoutACodeTakesOnlyItsOwnPaymentsEndCode) {
    struct Row {
        std::string firstCode, secondCode;  // "" for a reply without one
        json expected;                      // cb-pay2's answer
    };
    const std::vector<Row> rows = {
        {"9000", "", {{"code", 6001}, {"message", ""}}},
        {"9000", "6004", {{"code", 6004}, {"message", ""}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.firstCode + "/" + row.secondCode);
        Gateway gateway(ReplyFor([row](const std::string& order) {
            const std::string& code = order.find("TW0001") != std::string::npos ? row.firstCode : row.secondCode;
            json reply{{"form", wappay("https://pay.example/cashier")}};
            if (!code.empty()) reply["end_code"] = code;
            return reply;
        }));
        ASSERT_GT(gateway.port, 0);
        std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", false}}, pay("TW0001", "cb-pay1")};
        awaitGateway(lines);
        lines.push_back({{"webview", "check"}, {"status", 200}});
        lines.push_back({{"wait", 500}});
        lines.push_back(pay("TW0002", "cb-pay2"));
        awaitGateway(lines);
        lines.push_back({{"webview", "check"}, {"status", 200}});
        lines.push_back({{"webview", "cashier"}, {"tap", "back"}});
        lines.push_back({{"wait", 1000}});
        EXPECT_EQ(runReplacingPayment(lines, gateway)["payload"], row.expected);
    }
}

// The older payment's reply comes after the newer payment's: the router drops
// it, and the end code it brought goes with it.
TEST_F(AlipayGatewayScriptTest, ALateReplyOfAReplacedPaymentLeavesNoEndCodeBehind) {
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool newerCame = false;
    };
    auto hold = std::make_shared<Hold>();
    Gateway gateway(ReplyFor([hold](const std::string& order) {
        const json page = wappay("https://pay.example/cashier");
        std::unique_lock lock(hold->mutex);
        if (order.find("TW0002") != std::string::npos) {
            hold->newerCame = true;
            hold->released.notify_all();
            return json{{"form", page}};
        }
        // TW0001's reply is held until the newer payment's request is in (a
        // bound, so a run that never sends it cannot hang the server).
        hold->released.wait_for(lock, std::chrono::seconds(20), [&] { return hold->newerCame; });
        return json{{"form", page}, {"end_code", "9000"}};
    }));
    ASSERT_GT(gateway.port, 0);
    std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", false}}, pay("TW0001", "cb-pay1"),
                               {{"wait", 2500}}, pay("TW0002", "cb-pay2")};
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"wait", 500}});
    lines.push_back({{"webview", "cashier"}, {"tap", "back"}});
    lines.push_back({{"wait", 1000}});
    EXPECT_EQ(runReplacingPayment(lines, gateway)["payload"], (json{{"code", 6001}, {"message", ""}}));
}

// A wallet answer is the pending payment's only once that payment has left
// the application, as an open it made succeeded. The newer payment here
// never went to the wallet: while it is only in the in-app cashier (its
// cashier's wallet link found no wallet, or it opened the store), the late
// answer of the payment it replaced is dropped and its own quit answers it
// once; once its cashier opened the wallet, or its page was sent outside,
// the answer is its own.
TEST_F(AlipayGatewayScriptTest, AWalletAnswerIsTakenOnlyByAPaymentThatLeftTheApplication) {
    struct Row {
        std::string name;
        int checkStatus;          // the newer payment's render check
        std::vector<json> leave;  // what its cashier does before the answer
        std::string receipt;      // the order the wallet's answer names
        json expected;            // cb-pay2's answer: its payload, or the paid result
    };
    const auto paidResult = [](const std::string& trade) {
        return json{{"memo", ""}, {"result", "out_trade_no=" + trade + "&success=true"}, {"resultStatus", "9000"}};
    };
    const std::vector<Row> rows = {
        {"only in the cashier", 200, {}, "TW0001", {{"code", 6001}, {"message", "quit"}}},
        {"the cashier's switch found no wallet",
         200,
         {{{"webview", "cashier"}, {"navigate", "alipays://platformapi/startapp?appId=20000067"}}},
         "TW0001",
         {{"code", 6001}, {"message", "quit"}}},
        {"the cashier opened the store",
         200,
         {{{"webview", "cashier"}, {"navigate", "itms-apps://apps.apple.example/cn/app/x/id1?mt=8"}}},
         "TW0001",
         {{"code", 6001}, {"message", "quit"}}},
        {"the cashier switched to the wallet",
         200,
         {{{"peer", "wallet"}, {"installed", true}, {"answers", false}},
          {{"webview", "cashier"}, {"navigate", "alipay://platformapi/startapp?appId=20000125"}},
          {{"wait", 100}}},
         "TW0002",
         paidResult("TW0002")},
        {"the page sent outside", 400, {}, "TW0002", paidResult("TW0002")},
    };
    Gateway gateway(wappay("https://pay.example/cashier"));
    ASSERT_GT(gateway.port, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const json memo = {{"ResultStatus", "9000"}, {"memo", ""}, {"result", "out_trade_no=" + row.receipt + "&success=true"}};
        std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", true}, {"answers", false}},
                                   pay("TW0001", "cb-pay1"), {{"wait", 2500}}, {{"peer", "wallet"}, {"installed", false}},
                                   pay("TW0002", "cb-pay2")};
        awaitGateway(lines);
        lines.push_back({{"webview", "check"}, {"status", row.checkStatus}});
        lines.insert(lines.end(), row.leave.begin(), row.leave.end());
        lines.push_back({{"event", "openURL"}, {"url", "quorveldemo://safepay/?" + escaped(json{{"memo", memo}}.dump())}});
        lines.push_back({{"wait", 300}});
        if (row.checkStatus == 200)
            lines.push_back({{"webview", "cashier"}, {"navigate", "sdklite://h5quit?resultStatus=6001&memo=quit"}});
        lines.push_back({{"wait", 1000}});
        lines.push_back({{"show", "openedURLs"}});
        const json answer = runReplacingPayment(lines, gateway);
        EXPECT_EQ(answer.value("status", 0) == 1 ? paid(answer) : answer.value("payload", json()), row.expected);
        if (!row.leave.empty()) {
            // The cashier's URL was handed to the system whatever became of it.
            const json opened = printedLine("show", "openedURLs")["value"];
            const std::string url = row.leave[row.leave.size() > 1 ? 1 : 0]["navigate"];
            ASSERT_TRUE(opened.is_array());
            EXPECT_TRUE(std::any_of(opened.begin(), opened.end(), [&](const json& o) { return o.value("url", "") == url; }))
                << opened;
        }
    }
}

// The gateway's loading view belongs to the payment whose request showed it:
// that payment replaced (its reply, a cashier page, coming after), the view
// comes down with it, and nothing of it is left over the application once
// the newer payment is paid.
TEST_F(AlipayGatewayScriptTest, AReplacedPaymentsLoadingViewLeavesWithIt) {
    Gateway gateway(ReplyFor([](const std::string& order) {
        if (order.find("TW0001") != std::string::npos) std::this_thread::sleep_for(std::chrono::seconds(6));
        return json{{"form", wappay("https://pay.example/cashier")}};
    }));
    ASSERT_GT(gateway.port, 0);
    const json memo = {{"ResultStatus", "9000"}, {"memo", ""}, {"result", "out_trade_no=TW0002&success=true"}};
    std::vector<json> lines = {channels(),
                               {{"peer", "wallet"}, {"installed", false}},
                               pay("TW0001", "cb-pay1"),
                               {{"wait", 2500}},
                               {{"show", "windowViews"}},
                               {{"peer", "wallet"}, {"installed", true}, {"answers", false}},
                               pay("TW0002", "cb-pay2"),
                               {{"wait", 5000}},
                               {{"wait", 2000}},  // TW0001's reply comes and is dropped
                               {{"event", "openURL"}, {"url", "quorveldemo://safepay/?" + escaped(json{{"memo", memo}}.dump())}},
                               {{"wait", 300}},
                               {{"show", "windowViews"}}};
    const json answer = runReplacingPayment(lines, gateway);
    EXPECT_EQ(paid(answer), (json{{"memo", ""}, {"result", "out_trade_no=TW0002&success=true"}, {"resultStatus", "9000"}}));
    const auto looks = shows("windowViews");
    ASSERT_EQ(looks.size(), 2u);
    const auto during = tags(looks[0]);
    EXPECT_EQ(std::count(during.begin(), during.end(), "alipayLoading"), 1) << looks[0];
    EXPECT_EQ(tags(looks[1]), std::vector<std::string>{""});
}

// A replaced payment's late reply that is not a cashier page (dropped, as its
// payment has ended) takes down nothing: the loading view over the
// application is the newer payment's, shown by its own request and kept for
// its render check.
TEST_F(AlipayGatewayScriptTest, ADroppedReplyLeavesTheNewerPaymentsLoadingView) {
    // TW0001's reply outlasts the first wait's real time and comes after
    // TW0002's has begun its render check.
    Gateway gateway(ReplyFor([](const std::string& order) {
        if (order.find("TW0001") == std::string::npos) return json{{"form", wappay("https://pay.example/cashier")}};
        std::this_thread::sleep_for(std::chrono::seconds(7));
        return json{{"form", {{"onload", {{"name", "loc:openweb('https://pay.example/other')"}}}}}};
    }));
    ASSERT_GT(gateway.port, 0);
    const std::vector<json> lines = {
        channels(),
        {{"peer", "wallet"}, {"installed", false}},
        pay("TW0001", "cb-pay1"),
        {{"wait", 2500}},
        pay("TW0002", "cb-pay2"),
        {{"wait", 100}},  // both replies: TW0002's page, then TW0001's, dropped
        {{"show", "windowViews"}},
        {{"webview", "check"}, {"status", 200}},
        {{"webview", "cashier"}, {"navigate", "sdklite://h5quit?resultStatus=6001&memo=quit"}},
        {{"wait", 1000}},
        {{"show", "windowViews"}}};
    const json answer = runReplacingPayment(lines, gateway);
    EXPECT_EQ(answer["payload"], (json{{"code", 6001}, {"message", "quit"}}));
    const auto looks = shows("windowViews");
    ASSERT_EQ(looks.size(), 2u);
    const auto during = tags(looks[0]);
    EXPECT_EQ(std::count(during.begin(), during.end(), "alipayLoading"), 1) << looks[0];
    EXPECT_EQ(std::count(during.begin(), during.end(), "alipayLoadingMask"), 1) << looks[0];
    EXPECT_EQ(tags(looks[1]), std::vector<std::string>{""});
}

// An order belongs to its payment: the older authorisation replacing a page
// payment takes that payment's order along, so the same order paid again
// afterwards is accepted (nothing executes it) and ends in its own result.
TEST_F(AlipayGatewayScriptTest, AnOrderReplacedByTheAuthorisationMayBePaidAgain) {
    Gateway gateway(wappay("https://pay.example/cashier"));
    ASSERT_GT(gateway.port, 0);
    std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", false}}, pay("TW0001", "cb-pay1")};
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"alipay", "auth"}, {"appID", "2015"}, {"pid", "2088"}, {"redirectUri", "https://r.example"}});
    lines.push_back({{"wait", 2500}});
    lines.push_back(pay("TW0001", "cb-pay1again"));
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"webview", "cashier"}, {"navigate", "sdklite://h5quit?resultStatus=6001&memo=quit"}});
    lines.push_back({{"wait", 1000}});
    lines.push_back({{"show", "windowViews"}});
    auto answers = run(lines, gateway.options() + " --report-unanswered");
    ASSERT_EQ(answers["cb-pay1"].size(), 1u);
    EXPECT_EQ(answers["cb-pay1"][0]["payload"], (json{{"code", 6001}, {"message", ""}}));
    ASSERT_EQ(answers["cb-pay1again"].size(), 1u);
    EXPECT_EQ(answers["cb-pay1again"][0]["payload"], (json{{"code", 6001}, {"message", "quit"}}));
    EXPECT_EQ(shows("unanswered"), std::vector<json>{json::array()});
    EXPECT_EQ(tags(shows("windowViews").at(0)), std::vector<std::string>{""});
}

// A payment the wallet answered keeps its cashier on screen until the
// cashier's own close, which answers nobody and stores nothing: the trade
// token stays the one of the result the payment received.
TEST_F(AlipayGatewayScriptTest, ADeliveredPaymentsCashierCloseStoresNothing) {
    Gateway gateway(wappay("https://pay.example/cashier"));
    ASSERT_GT(gateway.port, 0);
    const json memo = {{"ResultStatus", "9000"}, {"memo", "ok"}, {"result", "out_trade_no=TW0001&trade_token=TT1"}};
    json express = pay("TW0001", "cb-pay1");
    express["args"][1] = express["args"][1].get<std::string>() + "&paymethod=\"expressGateway\"";
    std::vector<json> lines = {channels(), {{"peer", "wallet"}, {"installed", true}, {"answers", false}}, express};
    awaitGateway(lines);
    lines.push_back({{"webview", "check"}, {"status", 200}});
    lines.push_back({{"webview", "cashier"}, {"navigate", "alipay://platformapi/startapp?appId=20000067"}});
    lines.push_back({{"wait", 100}});
    lines.push_back({{"event", "openURL"}, {"url", "quorveldemo://safepay/?" + escaped(json{{"memo", memo}}.dump())}});
    lines.push_back({{"wait", 300}});
    lines.push_back({{"webview", "cashier"}, {"navigate", "sdklite://h5quit?resultStatus=9000&memo=again&result=trade_token%3DTT2"}});
    lines.push_back({{"wait", 1000}});
    lines.push_back({{"alipay", "fetchTradeToken"}});
    lines.push_back({{"show", "windowViews"}});
    auto answers = run(lines, gateway.options() + " --report-unanswered");
    ASSERT_EQ(answers["cb-pay1"].size(), 1u);
    EXPECT_EQ(paid(answers["cb-pay1"][0]),
              (json{{"memo", "ok"}, {"result", "out_trade_no=TW0001&trade_token=TT1"}, {"resultStatus", "9000"}}));
    EXPECT_EQ(printedLine("alipay", "fetchTradeToken")["result"], "TT1");
    EXPECT_EQ(shows("unanswered"), std::vector<json>{json::array()});
    EXPECT_EQ(tags(shows("windowViews").at(0)), std::vector<std::string>{""});
}

}  // namespace

}  // namespace alipay_gateway_script_tests

