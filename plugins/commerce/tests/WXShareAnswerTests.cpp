// The WeChat share service and its engine after the request: WeChat's
// answers through the simulated WeChat app, authorisation with a page's
// registration, mini programs, customer-service chats, launches from WeChat,
// pictures read off the main queue, shares through the manager, and nothing
// touched once the service or engine is gone.
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "WXShareFixture.hpp"
#include "host/PTPathUtil.hpp"
#include "platform/Image.hpp"
#include "platform/Sandbox.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "plugins/commerce/login/PGWXOauth.hpp"
#include "plugins/commerce/payment/PGWXPay.hpp"
#include "plugins/commerce/share/PGShareManager.hpp"
#include "plugins/commerce/share/PGWXShare.hpp"
#include "plugins/commerce/share/WXEngine.hpp"

namespace wx_share_answer_tests {

using nlohmann::json;
using qvtest::kWxAppID;
using qvtest::kWxLink;
using qvtest::WXShareTest;
namespace img = platform::image;
namespace wxshare_test = qvtest::wxshare_test;

// A page's sends go through the queue to the simulated WeChat app, which
// answers each; the page hears 0 or WeChat's code.
TEST_F(WXShareTest, SharesReachWeChatAndItsAnswersReachThePage) {
    struct Case {
        const char* name;
        std::int64_t errCode;
        json dict;
        int status;
        json payload;
        std::string scene;
    };
    const Case cases[] = {
        {"link to the timeline", 0,
         {{"type", "web"}, {"title", "T"}, {"href", "https://h.example/"}, {"extra", {{"scene", "WXSceneTimeline"}}}},
         1, 0, "1"},
        {"text to a session", 0, {{"content", "hello"}, {"extra", {{"scene", "WXSceneSession"}}}}, 1, 0, "0"},
        {"cancelled in WeChat", -2, {{"content", "hello"}}, 2,
         {{"code", -2}, {"message", "User clicks to cancel and return"}}, "0"},
        {"WeChat's own code without text", -7, {{"content", "hello"}}, 2, {{"code", -7}, {"message", ""}}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto share = service();
        wechatApp(true, false, c.errCode);
        clearAnswers();
        share->send(qvtest::pageCall(0, json::array({"cb", "weixin", c.dict})));
        playWeChat();
        EXPECT_EQ(answersFor("cb"), 1u);
        EXPECT_EQ(answerFor("cb"), (json{{"status", c.status}, {"payload", c.payload}}));
        EXPECT_EQ(lastShare()["scene"], c.scene);
        EXPECT_TRUE(share->sendPeer().empty());
    }
}

TEST_F(WXShareTest, TheEngineAnswersTheMessageInFlightOnceAndForgetsItsReceiver) {
    auto share = service();
    wechatApp(true, false, 0, false);  // WeChat opens but does not answer
    auto rec = std::make_shared<wxshare_test::Recorder>();
    WXShareContent m;
    m.title = "T";
    share->engine()->postPictureTweet(m, rec, "ok:", "fail:");
    playWeChat();
    ASSERT_TRUE(share->engine()->hasMessageInFlight());
    auto ok = std::make_shared<wechat::SendMessageToWXResp>();
    share->engine()->onResp(ok);
    share->engine()->onResp(ok);
    ASSERT_EQ(rec->heard.size(), 1u);
    EXPECT_EQ(rec->heard[0].name, "ok:");
    EXPECT_FALSE(share->engine()->hasMessageInFlight());

    // A receiver gone before the answer is not touched.
    auto gone = std::make_shared<wxshare_test::Recorder>();
    share->engine()->postPictureTweet(m, gone, "ok:", "fail:");
    playWeChat();
    gone.reset();
    share->engine()->onResp(ok);
    EXPECT_EQ(rec->heard.size(), 1u);
}

TEST_F(WXShareTest, AServiceGoneBeforeWeChatAnswersIsNeverTouched) {
    auto share = service();
    wechatApp(true);
    clearAnswers();
    share->send(qvtest::pageCall(0, json::array({"cb", "weixin", {{"content", "hello"}}})));
    // Gone before its queued send runs, and another gone while WeChat holds its message.
    share.reset();
    playWeChat();
    EXPECT_EQ(answersFor("cb"), 0u);

    auto second = service();
    second->send(qvtest::pageCall(0, json::array({"cb2", "weixin", {{"content", "hello"}}})));
    platform::MainLoop::shared().advance(PGShare::kSendStepMs);
    second.reset();
    playWeChat();
    EXPECT_EQ(answersFor("cb2"), 0u);
}

TEST_F(WXShareTest, AuthorizeRegistersWithAPackagePagesValuesOnly) {
    namespace fs = std::filesystem;
    const fs::path www = platform::Sandbox::shared().root() / "pkg" / "www";
    fs::create_directories(www);
    ctx->appInfo().wwwPath = www;
    const std::string packagePage = "file://" + (www / "index.html").string();

    struct Case {
        const char* name;
        std::string page;
        json args;
        int status;
        std::optional<std::string> appid;
    };
    // WeChat refuses a universal link with a query.
    const json other = {{"appid", "wxother"}, {"universalLink", "https://other.example/u/?q=1"}};
    const Case cases[] = {
        {"no dictionary", packagePage, json::array({"cb"}), 1, kWxAppID},
        {"[2] not a dictionary", packagePage, json::array({"cb", "weixin", "x"}), 1, kWxAppID},
        {"the package's registration", packagePage,
         json::array({"cb", "weixin", {{"appid", kWxAppID}, {"universalLink", kWxLink}}}), 1, kWxAppID},
        {"a registration WeChat refuses", packagePage, json::array({"cb", "weixin", other}), 2, "wxother"},
        {"a remote page's values are ignored", "https://remote.example/page.html",
         json::array({"cb", "weixin", other}), 1, kWxAppID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto share = service();
        share->authenticated = false;
        frame->webEngine().loadURL(c.page);
        clearAnswers();
        share->authorize(qvtest::pageCall(0, c.args));
        platform::MainLoop::shared().runUntilIdle();
        ASSERT_EQ(answersFor("cb"), 1u);
        const auto a = answerFor("cb");
        EXPECT_EQ(a["status"], c.status);
        if (c.status == 2) {
            EXPECT_EQ(a["payload"]["code"], PGShareErrorAuthorizeInvalid);
        }
        EXPECT_EQ(share->authenticated, c.status == 1);
        EXPECT_EQ(share->wxAppid(), c.appid);
    }

    // Unconfigured: nothing to register.
    setInfo(std::nullopt);
    auto bare = make<PGWXShare>("PGWXShare");
    clearAnswers();
    bare->authorize(qvtest::pageCall(0, json::array({"cb"})));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(answerFor("cb")["payload"]["code"], PGShareErrorAuthorizeInvalid);
}

TEST_F(WXShareTest, MiniProgramLaunchesAndCustomerServiceChats) {
    struct Case {
        const char* name;
        const char* method;
        bool installed, refuse;
        std::int64_t errCode;
        json options;
        std::optional<json> answer;  // nullopt: no answer
        bool sent;
        bool accepted = true;  // false: the service declines (the manager answers -3)
    };
    const json launch = {{"id", "gh_abc"}, {"path", "pages/a"}, {"type", 0}};
    const json chat = {{"corpid", "ww123"}, {"url", "https://work.example/kf"}};
    const Case cases[] = {
        {"launch", "launchMiniProgram", true, false, 0, launch,
         json{{"status", 1}, {"payload", "simulated-ext-msg"}}, true},
        {"launch cancelled in WeChat", "launchMiniProgram", true, false, -2, launch,
         json{{"status", 2}, {"payload", {{"code", -2}, {"message", "User clicks to cancel and return"}}}}, true},
        // A launch WeChat refuses is answered like a refused chat, not left waiting.
        {"launch refused", "launchMiniProgram", true, true, 0, launch,
         json{{"status", 2}, {"payload", {{"code", -95}, {"message", "Unknown Error"}}}}, false},
        {"launch without WeChat", "launchMiniProgram", false, false, 0, launch,
         json{{"status", 2}, {"payload", {{"code", -98}, {"message", "WeChat is not installed"}}}}, false},
        {"chat", "openCustomerServiceChat", true, false, 0, chat, json{{"status", 1}, {"payload", ""}}, true},
        {"chat without url", "openCustomerServiceChat", true, false, 0, json{{"corpid", "ww123"}}, std::nullopt,
         false, false},
        {"chat with an empty corpid", "openCustomerServiceChat", true, false, 0,
         json{{"corpid", ""}, {"url", "https://work.example/kf"}}, std::nullopt, false, false},
        {"chat refused", "openCustomerServiceChat", true, true, 0, chat,
         json{{"status", 2}, {"payload", {{"code", -95}, {"message", "Unknown Error"}}}}, false},
        {"chat without WeChat", "openCustomerServiceChat", false, false, 0, chat,
         json{{"status", 2}, {"payload", {{"code", -98}, {"message", "WeChat is not installed"}}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto share = service();
        wechatApp(c.installed, c.refuse, c.errCode);
        QVUnityHandleMediator::setLaunchFromWXReq(std::nullopt);
        clearAnswers();
        const auto before = platform::SimulatedWeChat::shared().received().size();
        const PGMethod m = qvtest::pageCall(0, json::array({"cb", "weixin", c.options}));
        EXPECT_EQ(std::string(c.method) == "launchMiniProgram" ? share->launchMiniProgram(m)
                                                               : share->openCustomerServiceChat(m),
                  c.accepted);
        playWeChat();
        EXPECT_EQ(answersFor("cb"), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(answerFor("cb"), *c.answer);
        }
        EXPECT_EQ(platform::SimulatedWeChat::shared().received().size() > before, c.sent);
        if (std::string(c.name) == "launch") {
            EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), "simulated-ext-msg");
        }
    }

    // Unconfigured: the manager answers -3 for a service that declines.
    setInfo(std::nullopt);
    auto bare = make<PGWXShare>("PGWXShare");
    EXPECT_FALSE(bare->launchMiniProgram(qvtest::pageCall(0, json::array({"cb", "", launch}))));
    EXPECT_FALSE(bare->openCustomerServiceChat(qvtest::pageCall(0, json::array({"cb", "", chat}))));
}

// WeChat answers one launch and one chat at a time: a second call answers the
// one it replaces, and a chat refused for want of options replaces nothing.
TEST_F(WXShareTest, ASecondLaunchAnswersTheOneItReplacesAndEachChatItsOwn) {
    const json launch = {{"id", "gh_abc"}, {"path", "pages/a"}};
    const json chat = {{"corpid", "ww123"}, {"url", "https://work.example/kf"}};
    const json replaced = {{"status", 2}, {"payload", {{"code", -1}, {"message", PGPlugin().errorMsgWithCode(-1)}}}};

    auto share = service();
    wechatApp(true, false, 0, false);  // WeChat opens but never answers
    clearAnswers();
    EXPECT_TRUE(share->launchMiniProgram(qvtest::pageCall(0, json::array({"l1", "weixin", launch}))));
    playWeChat();
    EXPECT_TRUE(share->launchMiniProgram(qvtest::pageCall(0, json::array({"l2", "weixin", launch}))));
    playWeChat();
    EXPECT_EQ(answerFor("l1"), replaced);
    EXPECT_EQ(answersFor("l2"), 0u);
    auto resp = std::make_shared<wechat::WXLaunchMiniProgramResp>();
    resp->setExtMsg(std::string("ext"));
    share->engine()->onResp(resp);
    share->engine()->onResp(resp);
    EXPECT_EQ(answerFor("l2"), (json{{"status", 1}, {"payload", "ext"}}));
    EXPECT_EQ(answersFor("l1"), 1u);
    EXPECT_EQ(answersFor("l2"), 1u);

    // A chat waits for no answer of WeChat: each is answered by its own send
    // once WeChat opens, even when all are made before it does.
    clearAnswers();
    EXPECT_TRUE(share->openCustomerServiceChat(qvtest::pageCall(0, json::array({"c1", "weixin", chat}))));
    EXPECT_TRUE(share->openCustomerServiceChat(qvtest::pageCall(0, json::array({"c2", "weixin", chat}))));
    EXPECT_TRUE(share->openCustomerServiceChat(qvtest::pageCall(0, json::array({"c3", "weixin", chat}))));
    EXPECT_FALSE(share->openCustomerServiceChat(qvtest::pageCall(0, json::array({"c4", "weixin", {{"corpid", "ww123"}}}))));
    playWeChat();
    for (const char* id : {"c1", "c2", "c3"}) EXPECT_EQ(answerFor(id), (json{{"status", 1}, {"payload", ""}})) << id;
    EXPECT_EQ(answersFor("c4"), 0u);
    EXPECT_EQ(answers().size(), 3u);

    // The same callback id again: the id was opened twice and hears twice,
    // first as replaced, then with WeChat's answer.
    clearAnswers();
    EXPECT_TRUE(share->launchMiniProgram(qvtest::pageCall(0, json::array({"same", "weixin", launch}))));
    playWeChat();
    EXPECT_TRUE(share->launchMiniProgram(qvtest::pageCall(0, json::array({"same", "weixin", launch}))));
    playWeChat();
    share->engine()->onResp(resp);
    ASSERT_EQ(answersFor("same"), 2u);
    EXPECT_EQ(answers()[0].payload, replaced["payload"]);
    EXPECT_EQ(answers()[1].payload, "ext");
}

// Two pages' share services launch mini programs: while WeChat refuses to
// open, the second launch is answered alone and the first still gets
// WeChat's answer; once WeChat takes the second, the first is answered as
// replaced and the answer is the second's.
TEST_F(WXShareTest, AnotherServicesLaunchReplacesTheWaitingOneOnlyOnceWeChatTookIt) {
    const json launch = {{"id", "gh_abc"}, {"path", "pages/a"}};
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        auto first = service();
        auto second = service();
        wechatApp(true, false, 0, false);  // WeChat opens but never answers
        clearAnswers();
        EXPECT_TRUE(first->launchMiniProgram(qvtest::pageCall(0, json::array({"l1", "weixin", launch}))));
        playWeChat();
        wechatApp(true, refused, 0, false);
        EXPECT_TRUE(second->launchMiniProgram(qvtest::pageCall(0, json::array({"l2", "weixin", launch}))));
        playWeChat();
        auto resp = std::make_shared<wechat::WXLaunchMiniProgramResp>();
        resp->setExtMsg(std::string("ext"));
        second->engine()->onResp(resp);  // the second holds WeChat's handler slot
        playWeChat();
        const json answered = {{"status", 1}, {"payload", "ext"}};
        if (refused) {
            EXPECT_EQ(answerFor("l1"), answered);
            EXPECT_EQ(answerFor("l2")["payload"]["code"], WXEngine::kUnknownError);
        } else {
            EXPECT_EQ(answerFor("l1")["payload"]["code"], WXEngine::kSendFailed);
            EXPECT_EQ(answerFor("l2"), answered);
        }
        EXPECT_EQ(answersFor("l1"), 1u);
        EXPECT_EQ(answersFor("l2"), 1u);
    }
}

// Whoever made itself WeChat's handler after a launch (a payment, a login)
// hears the launch's answer first; the launch is answered all the same.
TEST_F(WXShareTest, ALaunchsAnswerThatReachesAnotherWeChatHandlerAnswersTheLaunch) {
    const json launch = {{"id", "gh_abc"}, {"path", "pages/a"}};
    for (const char* other : {"PGWXPay", "PGWXOauth"}) {
        SCOPED_TRACE(other);
        auto share = service();
        QVUnityHandleMediator::setLaunchFromWXReq(std::nullopt);
        clearAnswers();
        EXPECT_TRUE(share->launchMiniProgram(qvtest::pageCall(0, json::array({"cb", "weixin", launch}))));
        auto handler = make<PGPlugin>(other);
        ASSERT_TRUE(handler);
        ASSERT_NE(QVUnityHandleMediator::sharedMediator().qvunity_wxHandler(),
                  std::static_pointer_cast<QVUnityHandleProtocol>(share->engine()));
        playWeChat();
        EXPECT_EQ(answerFor("cb"), (json{{"status", 1}, {"payload", "simulated-ext-msg"}}));
        EXPECT_EQ(answersFor("cb"), 1u);
        EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), "simulated-ext-msg");
    }
}

// Whoever holds WeChat's handler slot when an answer comes, the service that
// sent the request hears it: a payment, an authorisation and a share, each
// answer heard by each of the other two services' WeChat delegates.
TEST_F(WXShareTest, EachAnswerReachesTheServiceThatSentItsRequest) {
    const json order = {{"appid", kWxAppID},   {"partnerid", "1900000109"}, {"prepayid", "wx1"}, {"package", "Sign=WXPay"},
                        {"noncestr", "n1"}, {"timestamp", "1412000000"}, {"sign", "s1"}};
    // A service's WeChat delegate: the share service's is its engine.
    auto delegateOf = [](const std::shared_ptr<PGPlugin>& p) -> std::shared_ptr<wechat::WXApiDelegate> {
        if (auto share = std::dynamic_pointer_cast<PGWXShare>(p)) return share->engine();
        return std::dynamic_pointer_cast<wechat::WXApiDelegate>(p);
    };
    const std::string classes[] = {"PGWXPay", "PGWXOauth", "PGWXShare"};
    for (const auto& sender : classes) {
        for (const auto& hearer : classes) {
            if (sender == hearer) continue;
            SCOPED_TRACE(sender + " sent, " + hearer + " hears the answer");
            setInfo(kWxAppID);
            wechatApp(true, false, 0, false);  // takes every request, answers none
            QVUnityHandleMediator::resetForTesting();
            clearAnswers();
            auto plugin = make<PGPlugin>(sender);
            ASSERT_TRUE(plugin);
            std::shared_ptr<wechat::BaseResp> resp;
            json expected;
            if (auto pay = std::dynamic_pointer_cast<PGWXPay>(plugin)) {
                pay->request(qvtest::pageCall(2, json::array({"wxpay", order, "cb"})));
                auto paid = std::make_shared<wechat::PayResp>();
                paid->setReturnKey(std::string("wx1"));
                resp = paid;
                expected = {{"channel", "wxpay"}, {"rawdata", "wx1"}};
            } else if (auto login = std::dynamic_pointer_cast<PGWXOauth>(plugin)) {
                qvtest::pageCall(0, json::array({"cb"}));
                login->authorize("cb", json{{"state", "st"}});
                auto auth = std::make_shared<wechat::SendAuthResp>();
                auth->setCode(std::string("c1"));
                auth->setState(std::string("st"));
                resp = auth;
                expected = {{"code", "c1"}, {"state", "st"}, {"country", ""}, {"lang", ""}, {"scope", "snsapi_userinfo"}};
            } else {
                auto share = std::dynamic_pointer_cast<PGWXShare>(plugin);
                ASSERT_TRUE(share);
                share->send(qvtest::pageCall(0, json::array({"cb", "weixin", {{"content", "one"}}})));
                resp = std::make_shared<wechat::SendMessageToWXResp>();
                expected = 0;
            }
            playWeChat();
            ASSERT_TRUE(answers().empty());
            auto other = make<PGPlugin>(hearer);
            ASSERT_TRUE(other);
            if (auto share = std::dynamic_pointer_cast<PGWXShare>(other)) {
                // A share service that sent nothing waits for no answer.
                ASSERT_FALSE(share->engine()->hasMessageInFlight());
            }
            delegateOf(other)->onResp(resp);
            delegateOf(other)->onResp(resp);  // a second one finds nobody waiting
            playWeChat();
            ASSERT_EQ(answersFor("cb"), 1u);
            EXPECT_EQ(answerFor("cb"), (json{{"status", 1}, {"payload", expected}}));
            EXPECT_EQ(answers().size(), 1u);
        }
    }
}

// WeChat holds one message: a share whose answer never came is failed when
// the next one takes its place, and leaves the queue.
TEST_F(WXShareTest, ASendWeChatNeverAnswersIsFailedWhenTheNextTakesItsPlace) {
    auto share = service();
    wechatApp(true, false, 0, false);
    clearAnswers();
    share->send(qvtest::pageCall(0, json::array({"cb1", "weixin", {{"content", "one"}}})));
    playWeChat();
    EXPECT_EQ(answersFor("cb1"), 0u);
    ASSERT_EQ(share->sendPeer().size(), 1u);

    wechatApp(true);
    share->send(qvtest::pageCall(0, json::array({"cb2", "weixin", {{"content", "two"}}})));
    playWeChat();
    EXPECT_EQ(answerFor("cb1"), (json{{"status", 2}, {"payload", {{"code", -3}, {"message", "Failed to send"}}}}));
    EXPECT_EQ(answerFor("cb2"), (json{{"status", 1}, {"payload", 0}}));
    EXPECT_EQ(answers().size(), 2u);
    EXPECT_TRUE(share->sendPeer().empty());
}

TEST_F(WXShareTest, LaunchFromWeChatAndUniversalLinksReachTheEngine) {
    auto share = service();
    auto req = std::make_shared<wechat::LaunchFromWXReq>();
    auto msg = wechat::WXMediaMessage::message();
    msg->setMessageExt("from-wechat");
    req->setMessage(msg);
    share->engine()->onReq(req);
    EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), "from-wechat");
    // A universal link that is not WeChat's answer for us changes nothing.
    share->engine()->qvunity_handleOpenUniversalLink("NSUserActivityTypeBrowsingWeb", "https://other.example/x");
    EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), "from-wechat");
}

// Pictures come from files the page may read or from http(s), read off the
// main queue; the thumb arrives within its limit.
TEST_F(WXShareTest, PicturesAreReadFromReadableFilesAndHttpOffTheMainQueue) {
    const auto thumb40k = wxshare_test::jpegOfAbout(40000);
    const auto small = wxshare_test::jpegOfAbout(6000);
    ctx->appInfo().documentPath = platform::Sandbox::shared().root() / "app" / "doc";
    const std::string docPath = PTPathUtil::absolutePath("_doc/share/thumb.jpg", ctx);
    ASSERT_FALSE(docPath.empty());
    std::filesystem::create_directories(std::filesystem::path(docPath).parent_path());
    std::ofstream(docPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(thumb40k.data()), static_cast<std::streamsize>(thumb40k.size()));
    const std::string outside = (platform::Sandbox::shared().root() / "private.jpg").string();
    std::ofstream(outside, std::ios::binary)
        .write(reinterpret_cast<const char*>(small.data()), static_cast<std::streamsize>(small.size()));

    httplib::Server server;
    server.Get("/pic.jpg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(small.begin(), small.end()), "image/jpeg");
    });
    server.Get("/missing.jpg", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // A picture over the size cap: the small JPEG padded past it.
    std::string huge(small.begin(), small.end());
    huge.resize(PGWXShare::kMaxPictureBytes + 1, '\0');
    server.Get("/huge.jpg", [&](const httplib::Request&, httplib::Response& res) { res.set_content(huge, "image/jpeg"); });
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    const std::string hugeDoc = PTPathUtil::absolutePath("_doc/share/huge.jpg", ctx);
    std::ofstream(hugeDoc, std::ios::binary).write(huge.data(), static_cast<std::streamsize>(huge.size()));

    const json sentOK = {{"status", 1}, {"payload", 0}};
    const json tooLarge = {{"status", 2}, {"payload", {{"code", -96}, {"message", "Picture exceeds limit"}}}};
    const json refused = {{"status", 2}, {"payload", {{"code", -95}, {"message", "Unknown Error"}}}};
    struct Case {
        const char* name;
        json dict;
        bool thumb;          // a thumb arrives
        std::string object;  // "image", or "" when WeChat gets neither picture nor thumb
        json answer;
    };
    const Case cases[] = {
        {"readable file as thumb and picture", {{"thumbs", {"_doc/share/thumb.jpg"}}, {"title", "T"}}, true, "image",
         sentOK},
        {"remote picture", {{"pictures", {base + "/pic.jpg"}}, {"title", "T"}}, false, "image", sentOK},
        {"file outside the page's reach", {{"pictures", {outside}}, {"title", "T"}}, false, "", sentOK},
        {"remote picture that fails", {{"pictures", {base + "/missing.jpg"}}, {"title", "T"}}, false, "", sentOK},
        {"image whose picture fails", {{"type", "image"}, {"pictures", {base + "/missing.jpg"}}}, false, "", refused},
        {"remote picture over the cap", {{"pictures", {base + "/huge.jpg"}}, {"title", "T"}}, false, "", tooLarge},
        {"image file over the cap", {{"type", "image"}, {"pictures", {"_doc/share/huge.jpg"}}}, false, "", tooLarge},
        {"link whose picture is over the cap", {{"pictures", {base + "/huge.jpg"}}, {"href", "https://h.example/"}},
         false, "", sentOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto share = service();
        clearAnswers();
        const auto before = platform::SimulatedWeChat::shared().requests().size();
        share->send(qvtest::pageCall(0, json::array({"cb", "weixin", c.dict})));
        platform::MainLoop::shared().advance(PGShare::kSendStepMs);
        EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
        playWeChat();
        EXPECT_EQ(answerFor("cb"), c.answer);
        if (c.answer != sentOK) {
            EXPECT_EQ(platform::SimulatedWeChat::shared().requests().size(), before);
            continue;
        }
        const auto sent = lastShare();
        ASSERT_TRUE(sent.is_object());
        const auto thumbIt = sent.find("thumbData");
        const bool hasThumb = thumbIt != sent.end() && thumbIt->is_binary();
        EXPECT_EQ(hasThumb, c.thumb);
        if (hasThumb) {
            EXPECT_LE(thumbIt->get_binary().size(), WXEngine::kThumbLimit);
            EXPECT_TRUE(img::decode(wxshare_test::Bytes(thumbIt->get_binary().begin(), thumbIt->get_binary().end())));
        }
        // A text message carries no media: WeChat sees its text only.
        EXPECT_EQ(sent.contains("fileData") || sent.contains("thumbData"), !c.object.empty());
    }
    qvtest::stopLoopback(server, thread);
}

// The road of a page's share: the manager finds the weixin service by type
// (any case) and the simulated WeChat app's answer reaches the page; without
// an app id the service is listed with an empty type and never found.
TEST_F(WXShareTest, PagesShareThroughTheManagerByType) {
    struct Case {
        const char* name;
        std::optional<std::string> appid;
        json listed;
        json answer;
    };
    const Case cases[] = {
        {"configured", kWxAppID, "weixin", json{{"status", 1}, {"payload", 0}}},
        {"no app id", std::nullopt, "",
         json{{"status", 2}, {"payload", {{"code", 640018}, {"message", "Share target is not supported"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setInfo(c.appid);
        wechatApp(true);
        ctx = std::make_shared<SLVCoreAppContext>();
        frame = ctx->appWindow().createFrame("index.html", json::object(), std::string("page-") + c.name);
        ctx->featureList().load(json::parse(
            R"({"Share": {"class": "PGShareManager", "argument": "weixin", "extends": {"weixin": "PGWXShare"}}})"));
        auto manager = std::dynamic_pointer_cast<PGShareManager>(ctx->pluginFor("Share", frame));
        ASSERT_TRUE(manager);
        clearAnswers();
        call(*manager, "getServices", {"list"});
        const auto list = answerFor("list")["payload"];
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["id"], c.listed);
        EXPECT_EQ(list[0]["authenticated"], c.appid.has_value());
        call(*manager, "send", {"cb", "WeiXin", {{"content", "hello"}}});
        playWeChat();
        EXPECT_EQ(answersFor("cb"), 1u);
        EXPECT_EQ(answerFor("cb"), c.answer);
    }
}

}  // namespace wx_share_answer_tests
