// The WeChat Pay channel: its configuration, the order checks in their
// order, WeChat's answers, and a payment through the simulated WeChat app.
#include "CommerceFixture.hpp"
#include "plugins/commerce/payment/PGWXPay.hpp"

namespace we_chat_pay_tests {

using nlohmann::json;
using qvtest::kWxAppID;
using qvtest::kWxLink;

namespace {

// Builds a complete order in which every field is text. It returns a new value on each call, so a
// test can change or erase one field and keep the rest valid; a refusal then has a single cause.
// The prepayid matters beyond the order checks, because WeChat's answer can name it.
json goodOrder() {
    return {{"appid", kWxAppID},      {"partnerid", "1900000109"}, {"prepayid", "wx201410272009395522657a690389285100"},
            {"package", "Sign=WXPay"}, {"noncestr", "5K8264ILTKCH16CQ"}, {"timestamp", "1412000000"},
            {"sign", "C380BEC2BFD727A4B6845133519F3AD6"}};
}

// Adds to the commerce fixture a way to build the channel and to make one payment up to the point
// where the main loop has nothing left to do.
class WeChatPayTest : public qvtest::CommerceTest {
protected:
    std::shared_ptr<PGWXPay> channel() { return make<PGWXPay>("PGWXPay"); }
    void pay(PGWXPay& c, json order, const char* cbid = "cb") {
        // The page's argument array is the channel name, the order and the callback id, in that
        // order. The call alone may leave work queued, so the loop runs before the test looks at
        // answers.
        c.request(qvtest::pageCall(2, json::array({"wxpay", std::move(order), cbid})));
        platform::MainLoop::shared().runUntilIdle();
    }
};

// The app id and link in the "weixin" dictionary win over the URL type and the host's link: the
// first row offers "wxfromtype" and the h.example link too, and neither is used. The second row
// has no dictionary, so both fall back; it is not ready because WeChat is not installed. The third
// row has no app id and is ready even without WeChat.
TEST_F(WeChatPayTest, ConfigurationPrecedence) {
    struct Case {
        const char* name;
        std::optional<std::string> urlType;
        json extra;
        bool installed;
        std::optional<std::string> appID;
        std::optional<std::string> link;
        bool ready;
    };
    const Case cases[] = {
        {"weixin dictionary wins", "wxfromtype",
         {{"weixin", {{"appid", kWxAppID}, {"UniversalLinks", kWxLink}}}, {"SLVUniversalLink", "https://h.example/u/"}},
         true, kWxAppID, kWxLink, true},
        {"URL type and the host's link", kWxAppID, {{"SLVUniversalLink", "https://h.example/u/"}}, false, kWxAppID,
         "https://h.example/u/", false},
        {"no app id: unregistered and ready", std::nullopt, json::object(), false, std::nullopt, kWxLink, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The info and the state of the WeChat app are set before the channel is built, so
        // whatever it reads while being built belongs to this row.
        setInfo(c.urlType, c.extra);
        wechatApp(c.installed);
        // The mediator is shared by the whole process and outlives a row. Resetting it makes the
        // handler check below speak of this row's channel alone.
        QVUnityHandleMediator::resetForTesting();
        auto pay = channel();
        EXPECT_EQ(pay->urlScheme(), c.appID);
        EXPECT_EQ(pay->wxUniversalLink(), c.link);
        EXPECT_EQ(pay->serviceReady(), c.ready);
        // The page learns the readiness from this dictionary, so it has to agree with
        // serviceReady().
        EXPECT_EQ(pay->JSDict()["serviceReady"], c.ready);
        // The channel becomes the mediator's handler exactly when it found an app id.
        EXPECT_EQ(QVUnityHandleMediator::sharedMediator().qvunity_wxHandler() != nullptr, c.appID.has_value());
        EXPECT_EQ(pay->type(), "wxpay");
    }
}

// Each row leads to one outcome: an error code with nothing sent, or a request that reaches WeChat
// and waits. In the row without a configured app id the order still names one, which could also
// count as a mismatch (9); the expected -7 shows that the missing configuration is checked first.
TEST_F(WeChatPayTest, OrderChecksInTheirOrder) {
    struct Case {
        const char* name;
        bool configured;
        bool installed;
        bool refuse;
        json order;
        std::optional<int> code;  // nullopt: no answer
        bool sent;
    };
    // A number in place of text in a single field is enough to refuse the whole order.
    json badField = goodOrder();
    badField["sign"] = 5;
    json noAppID = goodOrder();
    noAppID.erase("appid");
    json otherAppID = goodOrder();
    otherAppID["appid"] = "wxother";
    // This id differs from the configured one only in case and is expected to be sent, so the
    // comparison ignores case, while "wxother" is refused.
    json upperAppID = goodOrder();
    upperAppID["appid"] = "WXD0C0FFEE12345678";
    const Case cases[] = {
        {"not a dictionary", true, true, false, json::array({1}), -1, false},
        {"bad JSON text", true, true, false, "{nope", -1, false},
        {"field not a string", true, true, false, badField, -1, false},
        {"no app id configured", false, true, false, goodOrder(), -7, false},
        {"other app id", true, true, false, otherAppID, 9, false},
        {"order without app id", true, true, false, noAppID, 9, false},
        {"not installed", true, false, false, goodOrder(), -8, false},
        {"WeChat does not open", true, true, true, goodOrder(), -1, false},
        {"app id differing in case", true, true, false, upperAppID, std::nullopt, true},
        {"JSON text of the order", true, true, false, goodOrder().dump(), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setInfo(c.configured ? std::optional<std::string>(kWxAppID) : std::nullopt);
        wechatApp(c.installed, c.refuse, 0, false);  // opens, never answers
        auto pay = channel();
        // Drops answers left from earlier rows or from building the channel, so the count of one
        // below belongs to this request.
        clearAnswers();
        // The simulated app is shared between rows, so the test compares its count before and
        // after instead of expecting a fixed number.
        const auto before = platform::SimulatedWeChat::shared().received().size();
        pay->request(qvtest::pageCall(2, json::array({"wxpay", c.order, "cb"})));
        platform::MainLoop::shared().runUntilIdle();
        if (c.code) {
            // This must be an assertion that ends the test, since the next lines read the first
            // answer.
            ASSERT_EQ(answers().size(), 1u);
            EXPECT_EQ(answers()[0].payload["code"], *c.code);
            // The text is taken from the channel itself, so the test ties message to code without
            // repeating the wording.
            EXPECT_EQ(answers()[0].payload["message"], pay->errorMsgWithCode(*c.code));
        } else if (!c.sent) {
            EXPECT_TRUE(answers().empty());
        }
        EXPECT_EQ(platform::SimulatedWeChat::shared().received().size() > before, c.sent);
        // Only a payment that WeChat took keeps its callback id. A refused one must leave none
        // behind, or a later answer from WeChat could go to a call already answered.
        EXPECT_EQ(pay->callBackID().has_value(), c.sent && !c.code);
    }
}

// Values outside the 32-bit range are clamped: 1e20 and "99999999999" give 4294967295, and -5
// gives 0. A fraction is cut off, so 1700000000.9 gives 1700000000. Text counts only as plain
// decimal digits here: "0x10", "nan" and "inf" give 0, as do true, null and arrays.
TEST_F(WeChatPayTest, TimestampConvertsWithoutOverflow) {
    struct Case {
        json value;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"1700000000", 1700000000u}, {1700000000, 1700000000u}, {json::array({1}), 0u},
        {std::nan(""), 0u},          {1e20, 4294967295u},       {-5, 0u},
        {"abc", 0u},                 {"0x10", 0u},              {"nan", 0u},
        {"inf", 0u},                 {1700000000.9, 1700000000u}, {json(), 0u},
        {"99999999999", 4294967295u}, {true, 0u},
    };
    // The dumped value names the failing row. NaN is dumped as null, so its row and the empty
    // value's row print the same text.
    for (const auto& c : cases) EXPECT_EQ(PGWXPay::timeStampOf(c.value), c.expected) << c.value.dump();
}

// One channel serves all rows, and each row starts a fresh payment and hands it one response. The
// payload is compared as a whole, so the cancelled row also shows that WeChat's own error text is
// not passed to the page.
TEST_F(WeChatPayTest, WeChatAnswersReachThePendingPayment) {
    setInfo(std::string(kWxAppID));
    wechatApp(true, false, 0, false);  // opens, never answers: the test answers
    auto pay = channel();
    struct Case {
        const char* name;
        std::shared_ptr<wechat::BaseResp> resp;
        std::optional<json> payload;  // nullopt: no answer
        int status;
    };
    auto ok = std::make_shared<wechat::PayResp>();
    ok->setReturnKey(goodOrder()["prepayid"].get<std::string>());
    // Neither an error code nor a key is set. Such a response still counts as paid, with an empty
    // rawdata.
    auto okNoKey = std::make_shared<wechat::PayResp>();
    auto cancelled = std::make_shared<wechat::PayResp>();
    cancelled->setErrCode(-2);
    cancelled->setErrStr(std::string("user cancelled"));
    // A response of another type goes through the same onResp(), so the channel has to tell it
    // apart from a payment's answer.
    auto launch = std::make_shared<wechat::WXLaunchMiniProgramResp>();
    launch->setExtMsg(std::string("from mini"));
    const Case cases[] = {
        {"paid", ok, json{{"channel", "wxpay"}, {"rawdata", goodOrder()["prepayid"]}}, 1},
        {"paid without key", okNoKey, json{{"channel", "wxpay"}, {"rawdata", ""}}, 1},
        {"cancelled", cancelled, json{{"code", -2}}, 2},
        {"mini program", launch, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pay->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), "cbPay"})));
        platform::MainLoop::shared().runUntilIdle();
        clearAnswers();
        // Without a waiting payment the response would have no target, and the checks below would
        // prove nothing.
        ASSERT_EQ(pay->callBackID(), std::optional<std::string>("cbPay"));
        pay->onResp(c.resp);
        platform::MainLoop::shared().runUntilIdle();
        if (!c.payload) {
            // Not the payment's answer: the payment still waits for its own.
            EXPECT_TRUE(answers().empty());
            // The mini program's message is kept by the mediator, where it can be read without any
            // channel.
            EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), std::optional<std::string>("from mini"));
            EXPECT_EQ(pay->callBackID(), std::optional<std::string>("cbPay"));
            continue;
        }
        // The callback id is given up once the payment is answered, which keeps a second response
        // from answering it again.
        EXPECT_EQ(pay->callBackID(), std::nullopt);
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_EQ(answers()[0].callbackId, "cbPay");
        EXPECT_EQ(answers()[0].status, c.status);
        EXPECT_EQ(answers()[0].payload, *c.payload);
    }
}

// The channel keeps one waiting payment. A new one first gives the old one its final answer, code
// -1, and then takes its place.
TEST_F(WeChatPayTest, ASecondPaymentAnswersTheOneItReplacesOnce) {
    setInfo(std::string(kWxAppID));
    wechatApp(true, false, 0, false);  // opens, never answers: the test answers
    auto pay = channel();
    pay->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), "cb-first-with-a-long-callback-id"})));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(answers().empty());
    pay->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), "cb-second-with-a-long-callback-id"})));
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cb-first-with-a-long-callback-id");
    EXPECT_EQ(answers()[0].payload["code"], -1);
    EXPECT_EQ(pay->callBackID(), std::optional<std::string>("cb-second-with-a-long-callback-id"));

    clearAnswers();
    // This response carries no prepayid, so it goes to whichever payment is waiting, here the
    // second.
    pay->onResp(std::make_shared<wechat::PayResp>());
    pay->onResp(std::make_shared<wechat::PayResp>());  // a stray second answer reaches nobody
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cb-second-with-a-long-callback-id");
    EXPECT_EQ(answers()[0].status, 1);
}

// WeChat echoes a payment's prepayid in its answer: a replaced payment's late
// answer, or one naming a prepayid nobody waits for, is dropped and leaves
// the payment that replaced it waiting for its own.
TEST_F(WeChatPayTest, AnAnswerNamingAPrepayidReachesThatPaymentOnly) {
    setInfo(std::string(kWxAppID));
    wechatApp(true, false, 0, false);  // opens, never answers: the test answers
    auto pay = channel();
    // goodOrder() gives both payments the same prepayid. They need different ones here, or the
    // late answer to the first would match the second.
    json first = goodOrder(), second = goodOrder();
    first["prepayid"] = "wx-first";
    second["prepayid"] = "wx-second";
    // The local variable hides the fixture's function of the same name, so the call needs
    // "this->".
    this->pay(*pay, first, "cb-first-with-a-long-callback-id");
    this->pay(*pay, second, "cb-second-with-a-long-callback-id");
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].payload["code"], -1);
    clearAnswers();
    auto answer = [](const char* key) {
        auto resp = std::make_shared<wechat::PayResp>();
        resp->setReturnKey(std::string(key));
        return resp;
    };
    pay->onResp(answer("wx-first"));  // the replaced payment's own, late
    pay->onResp(answer("wx-other"));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(answers().empty());
    // Dropping the two answers is not enough: the second payment must also still be waiting, or
    // its own answer below would be lost.
    EXPECT_EQ(pay->callBackID(), std::optional<std::string>("cb-second-with-a-long-callback-id"));
    pay->onResp(answer("wx-second"));
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cb-second-with-a-long-callback-id");
    EXPECT_EQ(answers()[0].payload, (json{{"channel", "wxpay"}, {"rawdata", "wx-second"}}));
}

// A page that pays again with the id of the payment still waiting opened
// that id twice: the waiting one is answered as replaced, the new one by WeChat.
TEST_F(WeChatPayTest, APaymentAgainWithTheSameIdAnswersTheWaitingOneFirst) {
    setInfo(std::string(kWxAppID));
    wechatApp(true, false, 0, false);  // opens, never answers: the test answers
    auto pay = channel();
    const std::string id = "cb-pay-with-an-id-of-more-than-24-characters";
    pay->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), id})));
    platform::MainLoop::shared().runUntilIdle();
    pay->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), id})));
    platform::MainLoop::shared().runUntilIdle();
    // One answer so far, for the first opening of the id. The second opening is still waiting,
    // although both share the same text.
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].payload["code"], -1);
    pay->onResp(std::make_shared<wechat::PayResp>());
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[1].callbackId, id);
    EXPECT_EQ(answers()[1].status, 1);
    // Two openings need two answers. A call the host still counts as open fails the test and is
    // named by its id.
    for (const auto& open : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << open.callbackId;
}

TEST_F(WeChatPayTest, PaysThroughTheSimulatedWeChatAppAndTheLastHandler) {
    setInfo(std::string(kWxAppID), {{"weixin", {{"appid", kWxAppID}, {"UniversalLinks", kWxLink}}}});
    wechatApp(true, false, 0);
    // Two channels exist at once, and the one built last is the mediator's handler.
    auto earlier = channel();
    auto pay = channel();
    // Both payments are made before playWeChat(), so both are open when the app gets to act.
    earlier->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), "cbEarlier"})));
    pay->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), "cbLast"})));
    playWeChat();
    // WeChat took the later payment after the earlier one: the earlier is
    // answered as replaced, once, and WeChat's answer reaches the later
    // through the channel that set itself last.
    ASSERT_EQ(answers().size(), 2u);
    // The earlier payment belongs to a different channel object, so replacement works across
    // channels and not just within one.
    EXPECT_EQ(answers()[0].callbackId, "cbEarlier");
    EXPECT_EQ(answers()[0].payload["code"], PGPendingCall::kReplacedCode);
    EXPECT_EQ(answers()[1].callbackId, "cbLast");
    EXPECT_EQ(answers()[1].status, 1);
    EXPECT_EQ(answers()[1].payload["channel"], "wxpay");
    for (const auto& a : answers()) EXPECT_EQ(a.frameID, "page");
}

// The simulated app is set to answer with -2, but by then the channel has been destroyed.
TEST_F(WeChatPayTest, AnswerAfterTheChannelIsGoneTouchesNothing) {
    setInfo(std::string(kWxAppID));
    wechatApp(true, false, -2);
    auto pay = channel();
    pay->request(qvtest::pageCall(2, json::array({"wxpay", goodOrder(), "cb"})));
    // Releases the test's reference after the request and before WeChat acts, which is the moment
    // under test.
    pay.reset();
    playWeChat();
    EXPECT_TRUE(answers().empty());
    // The mediator must not keep pointing at a destroyed channel, or WeChat's answer would be
    // delivered to it.
    EXPECT_EQ(QVUnityHandleMediator::sharedMediator().qvunity_wxHandler(), nullptr);
}

}  // namespace

}  // namespace we_chat_pay_tests
