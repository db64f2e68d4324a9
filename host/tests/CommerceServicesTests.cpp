// What the host gives the payment, login and share plugins: the plugin's
// commerce answers and texts, the feature entry's extend dictionary and
// argument, the one WeChat handler slot fed by the host's URL events, and the
// mediator's WeChat requests waiting for their answers.
#include <gtest/gtest.h>

#include <map>

#include "host/PGPlugin.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVFeatureList.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace commerce_services_tests {

using nlohmann::json;

namespace {

// Every test gets a freshly reset core, one context, a frame with the id "page" and a plugin bound
// to both. Answers are not returned to the test: they are read back from the callback record of
// the `SLVCore` singleton, which is why the core is reset on both sides of a test.
class CommerceServicesTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        SLVCore::resetForTesting();
        ctx = std::make_shared<SLVCoreAppContext>();
        // The third argument becomes the frame's id, which the answers below must carry as
        // `frameID`.
        frame = ctx->appWindow().createFrame("index.html", json::object(), "page");
        plugin = std::make_shared<PGPlugin>();
        plugin->initWithWebView(frame, ctx);
    }
    void TearDown() override {
        // Context, frame and plugin are still held by the fixture here; its members go with the
        // fixture object, after both teardown steps have run.
        SLVCore::resetForTesting();
        qvtest::PlatformTest::TearDown();
    }
    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
    std::shared_ptr<PGPlugin> plugin;
};

// Answers through four error calls with the same callback id and compares the one record each
// leaves. A missing text drops the "message" key from the payload instead of sending null: -2 with
// `std::nullopt` gives just {"code": -2}. Status is 2 in all four rows, whatever the code.
TEST_F(CommerceServicesTest, ErrorAnswersCarryTheirCodeTextAndKeepFlag) {
    struct Case {
        const char* name;
        // Taking the plugin as an argument keeps the rows free of captures from the fixture.
        std::function<void(PGPlugin&)> answer;
        json payload;
        bool keep;
    };
    const Case cases[] = {
        {"SDK error with text", [](PGPlugin& p) { p.toErrorCallbackWithSDKError("cb", 6001, "cancelled"); },
         {{"code", 6001}, {"message", "cancelled"}}, false},
        {"SDK error without text", [](PGPlugin& p) { p.toErrorCallbackWithSDKError("cb", -2, std::nullopt); },
         {{"code", -2}}, false},
        {"inner code kept open",
         [](PGPlugin& p) { p.toErrorCallbackWithInnerCode("cb", 64003, "bad", true); },
         {{"code", 64003}, {"message", "bad"}}, true},
        {"error object", [](PGPlugin& p) { p.toErrorCallback("cb", PGError{-1001, "denied"}); },
         {{"code", -1001}, {"message", "denied"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied per row, so the size check below counts this row's answer alone.
        SLVCore::Instance().clearCallbacks();
        SLVCore::Instance().openCallback("page", "cb", "Test", c.name);
        c.answer(*plugin);
        // Draining the loop first makes the check hold whether the answer is recorded at once or
        // in a later turn.
        platform::MainLoop::shared().runUntilIdle();
        // Asserted rather than expected, since the next line reads entry 0.
        ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
        const auto& r = SLVCore::Instance().callbacks()[0];
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.payload, c.payload);
        EXPECT_EQ(r.keepCallback, c.keep);
        EXPECT_EQ(r.frameID, "page");
    }
}

// The plugin has a valid frame here, so the empty callback id is the sole reason for silence.
// Error answers by plain code, error answers with text and success answers must all drop it.
TEST_F(CommerceServicesTest, AnswerWithoutCallbackIdReachesNobody) {
    plugin->toErrorCallback("", -3);
    plugin->toErrorCallbackWithSDKError("", 1, "x");
    plugin->toSucessCallback("", json{{"a", 1}});
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(SLVCore::Instance().callbacks().empty());
}

TEST_F(CommerceServicesTest, BaseTextsForCommerceCodesAreTheirOwn) {
    const std::string failed = plugin->errorMsgWithCode(-1);
    // Seeded with the text for -1, so a code that merely falls back to the general failure text is
    // caught as a duplicate, just like two codes sharing a text.
    std::set<std::string> seen{failed};
    for (int code : {-3, -7, -8, 64003, 640015, 640018}) {
        const std::string text = plugin->errorMsgWithCode(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_TRUE(seen.insert(text).second) << code << " shares its text: " << text;
    }
    // A code without a text of its own gets the text for -1, never an empty string.
    EXPECT_EQ(plugin->errorMsgWithCode(12345), failed);
}

// The second plugin is never given `initWithWebView`; the two setters alone must bind it. Its
// frame id follows from the frame handed over, and a null frame takes the binding away again.
TEST_F(CommerceServicesTest, FrameContextCanBeHandedOnAndCleared) {
    auto other = std::make_shared<PGPlugin>();
    other->setJSFrameContext(plugin->JSFrameContext());
    other->setAppContext(plugin->appContext());
    EXPECT_EQ(other->JSFrameContext(), frame);
    EXPECT_EQ(other->frameID(), "page");
    EXPECT_EQ(other->appContext(), ctx);
    other->setJSFrameContext(nullptr);
    EXPECT_EQ(other->JSFrameContext(), nullptr);
    // Without a page the answer reaches nobody.
    other->toErrorCallback("cb", -1);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(SLVCore::Instance().callbacks().empty());
}

// `getPuginExtend` hands back the dictionary as the package wrote it, so the non-string "bad": 7
// survives. An `extends` written as an array, or a feature that is not listed, gives an empty
// object, so a reader gets an object in each of these cases.
TEST_F(CommerceServicesTest, FeatureEntryKeepsItsExtendAsWrittenAndItsArgument) {
    SLVFeatureList list;
    list.load(json::parse(R"({
        "Payment": {"class": "PGPlatbyManager", "extends": {"alipay": "PGAlixPay", "bad": 7, "wxpay": "PGWXPay"}},
        "Share": {"class": "PGShare", "argument": "weixin", "extends": ["a"]},
        "Plain": "PGPlain"})"));
    EXPECT_EQ(list.getPuginExtend("Payment"), json::parse(R"({"alipay": "PGAlixPay", "bad": 7, "wxpay": "PGWXPay"})"));
    EXPECT_EQ(list.getPuginExtend("Share"), json::object());
    EXPECT_EQ(list.getPuginExtend("Missing"), json::object());
    EXPECT_EQ(list.getPuginInfo("Share")->argument, "weixin");
    // The short form, a bare class name, leaves the argument as an empty string.
    EXPECT_EQ(list.getPuginInfo("Plain")->argument, "");
}

// Records what it hears. Type and URL of a universal link are joined by a space, so one string
// comparison checks both.
class Handler : public QVUnityHandleProtocol {
public:
    void qvunity_handleOpenURL(const std::string& url) override { urls.push_back(url); }
    void qvunity_handleOpenUniversalLink(const std::string& type, const std::string& url) override {
        links.push_back(type + " " + url);
    }
    std::vector<std::string> urls, links;
};

// Setting a handler replaces the one before, so `first` must stay silent although it is still
// alive. The events enter through `SLVCore`, which shows that the core passes them on to the
// mediator.
TEST_F(CommerceServicesTest, HostURLEventsReachTheLastWeChatHandlerOnce) {
    auto first = std::make_shared<Handler>();
    auto last = std::make_shared<Handler>();
    auto& mediator = QVUnityHandleMediator::sharedMediator();
    mediator.setQvunity_wxHandler(first);
    mediator.setQvunity_wxHandler(last);
    // An open-URL event is an array of URL and options; the handler receives the URL alone.
    SLVCore::handleSysEvent(SLVSysEventOpenURL, json::array({"wxapp://pay/?ret=0", json::object()}));
    // The event holds just the page address. The activity type the handler hears in front of it is
    // supplied on the way.
    SLVCore::handleSysEvent(SLVSysEventContinueUserActivity,
                            json{{"webpageURL", "https://app.example.com/wx/x"}});
    EXPECT_TRUE(first->urls.empty());
    EXPECT_EQ(last->urls, std::vector<std::string>{"wxapp://pay/?ret=0"});
    EXPECT_EQ(last->links, std::vector<std::string>{"NSUserActivityTypeBrowsingWeb https://app.example.com/wx/x"});

    // The slot does not keep its handler: once it is gone, events touch nothing.
    last.reset();
    // False means that no handler took the URL. The slot does not fall back to `first`, which it
    // held earlier, and the same event sent through the core must pass without effect.
    EXPECT_FALSE(mediator.handleOpenURL("wxapp://pay/?ret=0"));
    SLVCore::handleSysEvent(SLVSysEventOpenURL, json::array({"wxapp://pay/?ret=0"}));
    EXPECT_TRUE(first->urls.empty());
}

// The ends one request heard.
struct EndLog {
    // Ends are appended, not overwritten, so a request that ended twice would show as size 2.
    std::vector<QVUnityWXRequest::End> ends;
    // The callback captures the log's address, so a log must stay in place for as long as a
    // request may still call it.
    QVUnityWXRequest::Finish finish() {
        return [this](const QVUnityWXRequest::End& end) { ends.push_back(end); };
    }
};

// Runs one mediator through replacement, joining, answers by sent object and answers by kind.
// `payRequest` is taken in the first step and keeps waiting through the authorisation steps; it is
// answered near the end, so its log also shows that authorisation answers do not touch payments.
TEST_F(CommerceServicesTest, AWeChatRequestEndsOnceByItsOwnAnswerOrTheNewerRequestWeChatTook) {
    auto& mediator = QVUnityHandleMediator::sharedMediator();
    // Senders are told apart by address; that both hold 0 is of no account.
    const int senderA = 0, senderB = 0;
    EndLog olderPay, pay, login, authorize, other;
    auto olderPayRequest = QVUnityWXRequest::make(QVUnityWXAnswerKind::Payment, &senderA, olderPay.finish());
    auto payRequest = QVUnityWXRequest::make(QVUnityWXAnswerKind::Payment, &senderB, pay.finish());
    int takedowns = 0;
    // Counts the cleanup tied to the request, which must run once, together with its end.
    olderPayRequest->addTakedown([&] { ++takedowns; });
    mediator.requestTaken(olderPayRequest);
    mediator.requestTaken(payRequest);

    // The newer request of a kind WeChat took replaces the waiting one,
    // which ends once, taking what it put up along.
    ASSERT_EQ(olderPay.ends.size(), 1u);
    EXPECT_EQ(olderPay.ends[0].how, QVUnityWXRequest::Ending::Replaced);
    // The older payment came from `senderA` and the newer from `senderB`, so the replaced side
    // learns that another sender took over.
    EXPECT_FALSE(olderPay.ends[0].bySameSender);
    EXPECT_EQ(takedowns, 1);
    // A second end is ignored: the log keeps its single entry, and a late refusal cannot follow
    // the replacement already reported.
    olderPayRequest->end(QVUnityWXRequest::ending(QVUnityWXRequest::Ending::Refused));
    EXPECT_EQ(olderPay.ends.size(), 1u);

    // A login and an authorize of one sender share the newer one's answer;
    // the same role again replaces, as the same sender's.
    auto loginRequest = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &senderA, login.finish());
    // Kind and sender are equal for the next two requests, so the differing roles, 1 and 2, are
    // what makes them join rather than replace.
    loginRequest->setRole(1);
    loginRequest->setKey(std::string("sL"));
    auto authorizeRequest = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &senderA, authorize.finish());
    authorizeRequest->setRole(2);
    authorizeRequest->setKey(std::string("sA"));
    mediator.requestTaken(loginRequest);
    mediator.requestTaken(authorizeRequest);
    // Joining ends neither request, and the older one keeps its own key.
    EXPECT_TRUE(login.ends.empty());
    EXPECT_EQ(loginRequest->key(), std::optional<std::string>("sL"));
    const auto answer = std::make_shared<platform::Object>();
    // Neither request has a matcher, so the kind alone decides. One call ends both with the same
    // answer object, yet each end carries its own request's key.
    EXPECT_TRUE(mediator.handleAnswer(QVUnityWXAnswerKind::Authorisation, answer));
    ASSERT_EQ(login.ends.size(), 1u);
    ASSERT_EQ(authorize.ends.size(), 1u);
    EXPECT_EQ(login.ends[0].answer, answer);
    EXPECT_EQ(authorize.ends[0].key, std::optional<std::string>("sA"));
    // No authorisation waits any more. The payment still does, but it is of another kind and so
    // cannot take this answer.
    EXPECT_FALSE(mediator.handleAnswer(QVUnityWXAnswerKind::Authorisation, answer));
    // The connector's own answer for the newer one (its web login's exit)
    // reaches the one joined to it as well.
    EndLog joinedLogin, webLogin;
    // The roles are swapped against the pair above: here role 2 is the older request and role 1
    // the newer.
    auto joined = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &senderA, joinedLogin.finish());
    joined->setRole(2);
    auto web = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &senderA, webLogin.finish());
    web->setRole(1);
    const auto webSent = std::make_shared<platform::Object>();
    // Ties the newer request to the object it sent. `handleAnswerFor` finds it by that object;
    // `joined` has none set and still ends with it.
    web->setSent(webSent);
    mediator.requestTaken(joined);
    mediator.requestTaken(web);
    EXPECT_TRUE(mediator.handleAnswerFor(webSent, answer));
    EXPECT_EQ(joinedLogin.ends.size(), 1u);
    EXPECT_EQ(webLogin.ends.size(), 1u);
    // Neither of these two sets a role, so both carry the default one, and the newer replaces the
    // older instead of joining it. The null finish shows that a request may go without a listener.
    auto again = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &senderA, other.finish());
    auto newer = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &senderA, nullptr);
    mediator.requestTaken(again);
    mediator.requestTaken(newer);
    ASSERT_EQ(other.ends.size(), 1u);
    EXPECT_TRUE(other.ends[0].bySameSender);

    // An answer goes by its kind and what its request matches; a connector's
    // answer for one sent request object only to that request.
    payRequest->setMatcher([](const QVUnityWXRequest&, const platform::Id& a) { return a != nullptr; });
    const auto sent = std::make_shared<platform::Object>();
    payRequest->setSent(sent);
    EXPECT_FALSE(mediator.handleAnswer(QVUnityWXAnswerKind::Message, answer));
    EXPECT_FALSE(mediator.handleAnswerFor(std::make_shared<platform::Object>(), answer));
    EXPECT_TRUE(pay.ends.empty());
    EXPECT_TRUE(mediator.handleAnswerFor(sent, answer));
    ASSERT_EQ(pay.ends.size(), 1u);
    EXPECT_EQ(pay.ends[0].how, QVUnityWXRequest::Ending::Answered);
    // The payment has ended, so a further answer of its kind finds nobody.
    EXPECT_FALSE(mediator.handleAnswer(QVUnityWXAnswerKind::Payment, answer));
    // `newer` has had no end and still waits at this point; the reset has to remove it for the
    // list to be empty.
    QVUnityHandleMediator::resetForTesting();
    EXPECT_TRUE(mediator.waitingRequests().empty());
}

// An authorize (state "sA") and a newer login (state "sL") of one sender,
// both taken by WeChat: the authorize waits beside the login. Answers are
// told apart by the state `answer` gives them.
struct JoinedPair {
    const int sender = 0;
    // Keyed by the answer's address, so an answer must stay alive while its entry is in use; the
    // tests hold theirs in locals.
    std::map<const platform::Object*, std::string> stateOf;
    EndLog authorize, login;
    std::shared_ptr<QVUnityWXRequest> authorizeRequest, loginRequest;

    // The authorize is taken first, which makes the login the newer of the two. The matchers and
    // finish callbacks capture addresses inside this object, so it must not be copied or moved
    // while its requests wait.
    JoinedPair() {
        auto byState = [this](const QVUnityWXRequest& r, const platform::Id& answer) {
            auto it = stateOf.find(answer.get());
            // An answer missing from the map matches neither request. One with state "sL" matches
            // the login's key and not the authorize's "sA".
            return it != stateOf.end() && r.key() == it->second;
        };
        authorizeRequest = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &sender, authorize.finish());
        authorizeRequest->setRole(2);
        authorizeRequest->setKey(std::string("sA"));
        authorizeRequest->setMatcher(byState);
        loginRequest = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, &sender, login.finish());
        loginRequest->setRole(1);
        loginRequest->setKey(std::string("sL"));
        loginRequest->setMatcher(byState);
        QVUnityHandleMediator::sharedMediator().requestTaken(authorizeRequest);
        QVUnityHandleMediator::sharedMediator().requestTaken(loginRequest);
    }
    // An answer carrying `state`.
    platform::Id answer(const std::string& state) {
        auto a = std::make_shared<platform::Object>();
        stateOf[a.get()] = state;
        return a;
    }
};

// An authorize waiting beside a newer login of its service takes the login's
// answer, and its own; when the login ends without one (logged out,
// replaced), only its own answer reaches it.
TEST_F(CommerceServicesTest, ARequestJoinedToOneThatEndsUnansweredTakesItsOwnAnswer) {
    auto& mediator = QVUnityHandleMediator::sharedMediator();
    JoinedPair pair;
    EndLog& authorize = pair.authorize;
    EndLog& login = pair.login;
    const auto& authorizeRequest = pair.authorizeRequest;
    const auto& loginRequest = pair.loginRequest;
    // Joining must leave the key alone: it is what the authorize's own answer is matched by
    // further down.
    EXPECT_EQ(authorizeRequest->key(), std::optional<std::string>("sA"));

    // The login is ended directly, with no newer request taken, so the authorize is left waiting
    // by itself. It must not be ended along with the login.
    loginRequest->end(QVUnityWXRequest::ending(QVUnityWXRequest::Ending::Replaced, true));
    ASSERT_EQ(login.ends.size(), 1u);
    EXPECT_TRUE(authorize.ends.empty());
    const auto stale = pair.answer("sL");
    // "sL" would have reached the authorize through the login while that one waited. With the
    // login gone, just the matcher counts, and "sA" does not equal "sL".
    EXPECT_FALSE(mediator.handleAnswer(QVUnityWXAnswerKind::Authorisation, stale));
    const auto own = pair.answer("sA");
    EXPECT_TRUE(mediator.handleAnswer(QVUnityWXAnswerKind::Authorisation, own));
    ASSERT_EQ(authorize.ends.size(), 1u);
    EXPECT_EQ(authorize.ends[0].how, QVUnityWXRequest::Ending::Answered);
    EXPECT_EQ(authorize.ends[0].answer, own);
    EXPECT_EQ(authorize.ends[0].key, std::optional<std::string>("sA"));
}

// While joined, the older request's own answer still reaches it, and only
// it: the newer one keeps waiting for its own.
TEST_F(CommerceServicesTest, ARequestJoinedToANewerOneStillTakesItsOwnAnswer) {
    auto& mediator = QVUnityHandleMediator::sharedMediator();
    JoinedPair pair;
    EndLog& authorize = pair.authorize;
    EndLog& login = pair.login;
    const auto own = pair.answer("sA");
    // An answer goes from the newer request to the older one joined to it, but not the other way:
    // "sA" ends the authorize and leaves the login waiting.
    EXPECT_TRUE(mediator.handleAnswer(QVUnityWXAnswerKind::Authorisation, own));
    ASSERT_EQ(authorize.ends.size(), 1u);
    EXPECT_EQ(authorize.ends[0].answer, own);
    EXPECT_EQ(authorize.ends[0].key, std::optional<std::string>("sA"));
    EXPECT_TRUE(login.ends.empty());
    const auto loginAnswer = pair.answer("sL");
    EXPECT_TRUE(mediator.handleAnswer(QVUnityWXAnswerKind::Authorisation, loginAnswer));
    ASSERT_EQ(login.ends.size(), 1u);
    // The login's answer is not delivered a second time to the authorize, which has already ended.
    EXPECT_EQ(authorize.ends.size(), 1u);
    // The mediator is shared by the whole process, while the pair's logs and matchers end with
    // this test.
    QVUnityHandleMediator::resetForTesting();
}

// `pay` is never put into the slot. It can hear the URL solely because its request is still
// waiting when the slot's handler is gone.
TEST_F(CommerceServicesTest, WhenTheLastHandlerIsGoneAWaitingRequestsSenderHearsWeChat) {
    auto& mediator = QVUnityHandleMediator::sharedMediator();
    auto pay = std::make_shared<Handler>();
    auto request = QVUnityWXRequest::make(QVUnityWXAnswerKind::Payment, pay.get(), nullptr);
    // Passed as a weak pointer, so the request does not keep its sender alive.
    request->setHandler(std::weak_ptr<QVUnityHandleProtocol>(pay));
    mediator.requestTaken(request);
    auto closed = std::make_shared<Handler>();
    mediator.setQvunity_wxHandler(closed);
    closed.reset();

    EXPECT_TRUE(mediator.handleOpenURL("wxapp://pay/?ret=0"));
    EXPECT_EQ(pay->urls, std::vector<std::string>{"wxapp://pay/?ret=0"});
    // Once it ended, nobody hears.
    request->endQuietly();
    // `pay` is still alive, so the silence comes from the request having ended and not from an
    // expired pointer.
    EXPECT_FALSE(mediator.handleOpenUniversalLink("NSUserActivityTypeBrowsingWeb", "https://app.example.com/wx/x"));
    EXPECT_TRUE(pay->links.empty());
    QVUnityHandleMediator::resetForTesting();
}

TEST_F(CommerceServicesTest, OutgoingRequestFlagAndLaunchTextAreKeptForReaders) {
    EXPECT_FALSE(SLVCore::Instance().isOauth_Pay_Share());
    SLVCore::Instance().setIsOauth_Pay_Share(true);
    EXPECT_TRUE(SLVCore::Instance().isOauth_Pay_Share());
    // The text is optional, so "no launch text" stays distinct from an empty one.
    QVUnityHandleMediator::setLaunchFromWXReq(std::string("ext"));
    EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), std::optional<std::string>("ext"));
    // Resetting the core also clears the launch text, although that is read through the mediator.
    SLVCore::resetForTesting();
    EXPECT_FALSE(SLVCore::Instance().isOauth_Pay_Share());
    EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), std::nullopt);
}

}  // namespace

}  // namespace commerce_services_tests
