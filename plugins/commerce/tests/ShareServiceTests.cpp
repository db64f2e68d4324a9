// The share service base on the virtual clock: queued sends each go out a
// step after they were scheduled and are answered once, the authorisation
// flow, what a refused or failed authorisation does to the queue, and the
// authorisation control's events.
#include "CommerceFixture.hpp"
#include "ShareTestService.hpp"
#include "plugins/commerce/share/PGShare.hpp"

using nlohmann::json;
using qvtest::RecordingShare;

namespace {
namespace share_service_tests {

// Every test starts with a freshly made RecordingShare that is not authenticated. Tests set its
// public fields directly to put it in the state they need, then move the virtual clock themselves.
class ShareServiceTest : public qvtest::CommerceTest {
protected:
    void SetUp() override {
        CommerceTest::SetUp();
        PGShare::registerClass();
        // The recording class names "PGShare" as its last argument, so PGShare is registered on
        // the line before it. make() then builds the service under the test name.
        host::registerPlugin<RecordingShare>("TestRecordingShare", PGMethodTable<RecordingShare>(), "PGShare");
        service = make<RecordingShare>("TestRecordingShare");
        ASSERT_NE(service, nullptr);
    }
    // Builds the argument array that send() reads by position: callback id, service id, message.
    // The message must be an object to be accepted, so the default is a small one.
    static PGMethod sendCall(const std::string& cb, json message = json{{"content", "hello"}}) {
        return qvtest::pageCall(0, json::array({cb, "rec", std::move(message)}));
    }
    // Advancing moves the virtual clock, and runUntilIdle then lets the work that became due
    // finish. step(0) moves no time and only lets already posted answers arrive.
    static void step(std::int64_t ms) {
        platform::MainLoop::shared().advance(ms);
        platform::MainLoop::shared().runUntilIdle();
    }
    // The answers as [callback id, status, payload].
    static json answerList() {
        json out = json::array();
        for (const auto& a : answers()) out.push_back(json::array({a.callbackId, a.status, a.payload}));
        return out;
    }
    std::shared_ptr<RecordingShare> service;
};

TEST_F(ShareServiceTest, EachSendGoesOutOneStepAfterItWasScheduledAndIsAnsweredOnce) {
    // Setting the flag by hand skips the authorisation flow, so only the timing of the queue is
    // tested here.
    service->authenticated = true;
    const auto t0 = platform::MainLoop::shared().now();
    service->send(sendCall("cb1", {{"title", "first"}}));
    // The second send is scheduled 50 ms after the first, so the two are due at t0 + 100 and t0 +
    // 150. One shared timer would send both together or move the first.
    step(50);
    service->send(sendCall("cb2", {{"title", "second"}}));
    // The clock now stands at t0 + 99, one millisecond before the first send is due.
    step(49);
    EXPECT_TRUE(service->sends.empty());
    step(1);
    ASSERT_EQ(service->sends.size(), 1u);
    EXPECT_EQ(service->sends[0].at, t0 + 100);
    EXPECT_EQ(service->sends[0].message->title, "first");
    step(50);
    ASSERT_EQ(service->sends.size(), 2u);
    EXPECT_EQ(service->sends[1].at, t0 + 150);
    EXPECT_EQ(service->sends[1].message->title, "second");
    // A long quiet stretch shows that no leftover step sends a message again.
    step(1000);
    EXPECT_EQ(service->sends.size(), 2u);
    // Status 1 with payload 0 is a successful send. The failures in these tests carry status 2 and
    // an object with code and message.
    EXPECT_EQ(answerList(), json::parse(R"([["cb1", 1, 0], ["cb2", 1, 0]])"));
    EXPECT_TRUE(service->sendPeer().empty());
}

TEST_F(ShareServiceTest, AMessageThatIsNotADictionaryIsAParameterError) {
    service->authenticated = true;
    // These are arrays of one, two or three items: the message is missing, null, text, or an
    // array. None of them is an object, so each must give the same single error.
    for (const json& args : {json{"cb"}, json{"cb", "rec"}, json{"cb", "rec", nullptr}, json{"cb", "rec", "text"},
                             json{"cb", "rec", {1, 2}}}) {
        SCOPED_TRACE(args.dump());
        clearAnswers();
        service->send(qvtest::pageCall(0, args));
        // This is far longer than the 100 ms step, so a message that had been queued by mistake
        // would show up in sends below.
        step(1000);
        EXPECT_EQ(answerList(), json::parse(R"([["cb", 2, {"code": -1, "message": "Parameter error"}]])"));
    }
    EXPECT_TRUE(service->sends.empty());
    EXPECT_TRUE(service->sendPeer().empty());
}

TEST_F(ShareServiceTest, SendsKeepTheirOrderWhileEarlierOnesAreOnTheirWay) {
    service->authenticated = true;
    // Hold keeps the service silent after taking a message, so all three sends stay open until the
    // test reports their results.
    service->sendReply = RecordingShare::Reply::Hold;
    // All three are scheduled at the same instant and fall due together, so only the order of the
    // queue can decide which goes first. The title repeats the callback id to make that order
    // visible.
    for (const char* cb : {"a", "b", "c"}) service->send(sendCall(cb, {{"title", cb}}));
    step(100);
    ASSERT_EQ(service->sends.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(service->sends[i].message->title, std::string(1, char('a' + i)));
    // Answers come back in another order; each reaches its own callback, once.
    service->sends[1].fail(-5, "no");
    service->sends[2].succeed();
    service->sends[0].succeed();
    // A second success for the same send must not produce a second answer.
    service->sends[0].succeed();
    step(1000);
    // Answers follow the order of the reports, b then c then a, and not the order of sending.
    EXPECT_EQ(answerList(), json::parse(R"([["b", 2, {"code": -5, "message": "no"}], ["c", 1, 0], ["a", 1, 0]])"));
    EXPECT_EQ(service->sends.size(), 3u);
}

TEST_F(ShareServiceTest, ASendWhileNotAuthenticatedIsRefusedOnceAndNeverSent) {
    service->send(sendCall("cb1"));
    service->send(sendCall("cb2"));
    step(100);
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[0].callbackId, "cb1");
    EXPECT_EQ(answers()[0].payload["code"], 64003);
    EXPECT_EQ(answers()[1].callbackId, "cb2");
    EXPECT_TRUE(service->sendPeer().empty());
    // Authenticating later sends none of them.
    service->authenticated = true;
    // Runs the queue by hand, because setting the flag directly does not go through the
    // authorisation that would normally run it.
    service->sendNext();
    step(1000);
    EXPECT_TRUE(service->sends.empty());
    EXPECT_EQ(answers().size(), 2u);
}

TEST_F(ShareServiceTest, AuthorisationAnswersTheServiceAndRunsTheQueue) {
    // getToken() returns this value, and the service is expected to take it over as its access
    // token once the authorisation succeeds.
    service->token = "tok";
    service->authorize(qvtest::pageCall(0, json::array({"cbA", "rec"})));
    ASSERT_EQ(service->authorizations.size(), 1u);
    // The recording service holds authorisations by default, so the page hears nothing until the
    // test reports success.
    EXPECT_TRUE(answers().empty());
    service->authorizations[0].succeed();
    step(0);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cbA");
    EXPECT_EQ(answers()[0].payload, json::parse(R"({"authenticated": true, "nativeClient": false,
        "accessToken": "tok", "description": "Recorder", "id": "rec"})"));
    EXPECT_TRUE(service->authenticated);
    // A finished authorisation must leave no request behind.
    EXPECT_EQ(service->authorizeRequest(), nullptr);

    // Authenticated: answered at once, nothing started.
    clearAnswers();
    service->authorize(qvtest::pageCall(0, json::array({"cbB", "rec"})));
    step(0);
    EXPECT_EQ(service->authorizations.size(), 1u);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].payload["accessToken"], "tok");

    service->send(sendCall("cb1"));
    step(100);
    EXPECT_EQ(service->sends.size(), 1u);
}

TEST_F(ShareServiceTest, ANewAuthorisationCancelsTheOneBeforeWhoseLateAnswerIsIgnored) {
    service->authorize(qvtest::pageCall(0, json::array({"cbA"})));
    service->authorize(qvtest::pageCall(0, json::array({"cbB"})));
    // Two authorisations give one cancel: the first had nothing before it to cancel.
    EXPECT_EQ(service->cancels, 1);
    ASSERT_EQ(service->authorizations.size(), 2u);
    // The delegate kept from the first call reports success after it was replaced. Accepting it
    // would answer a cancelled call and mark the service authenticated.
    service->authorizations[0].succeed();
    step(0);
    EXPECT_TRUE(answers().empty());
    EXPECT_FALSE(service->authenticated);
    service->authorizations[1].fail(-4, "denied");
    step(0);
    EXPECT_EQ(answerList(), json::parse(R"([["cbB", 2, {"code": -4, "message": "denied"}]])"));
}

TEST_F(ShareServiceTest, AFailedAuthorisationAnswersTheSendsItDropsAndTheirLateAnswersAreIgnored) {
    service->authenticated = true;
    service->token = "tok";
    service->accessToken = "tok";
    service->sendReply = RecordingShare::Reply::Hold;
    service->send(sendCall("cb1"));
    step(100);
    ASSERT_EQ(service->sends.size(), 1u);
    service->send(sendCall("cb2"));  // queued, not yet sent
    // authorizeWithCallBack is called directly here and not through a page call, so the callback
    // has to be opened by hand before it can be answered.
    SLVCore::Instance().openCallback("page", "cbA", "Share", "authorize");
    service->authorizeWithCallBack(std::nullopt, "cbA");
    service->authorizations.back().fail(-4, "denied");
    // Long enough for the delayed step of cb2 to come due, which must then find nothing to send.
    step(1000);
    EXPECT_FALSE(service->authenticated);
    EXPECT_EQ(service->accessToken, std::nullopt);
    EXPECT_TRUE(service->sendPeer().empty());
    // cb1 was already answered with 64003 when the queue was dropped, so its late success must not
    // reach the page.
    service->sends[0].succeed();
    step(1000);
    EXPECT_EQ(service->sends.size(), 1u);
    // The one on its way and the one still waiting each hear 64003 once.
    const auto answered = answerList();
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[0], json::parse(R"(["cbA", 2, {"code": -4, "message": "denied"}])"));
    // The send already on its way is answered before the one still waiting, which is the order
    // they were made in.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(answered[i][0], i == 1 ? "cb1" : "cb2");
        EXPECT_EQ(answered[i][2]["code"], 64003);
    }
}

TEST_F(ShareServiceTest, ForbidDropsTheAuthorisation) {
    service->authenticated = true;
    service->accessToken = "tok";
    service->forbid(PGMethod(json::array({"rec"})));
    EXPECT_FALSE(service->authenticated);
    EXPECT_EQ(service->accessToken, std::nullopt);
    EXPECT_EQ(service->logOuts, 1);
    // Without a token the dictionary has no accessToken member at all, where an authorised service
    // lists it.
    EXPECT_EQ(service->JSDict(), json::parse(R"({"authenticated": false, "nativeClient": false,
        "description": "Recorder", "id": "rec"})"));
}

TEST_F(ShareServiceTest, AServiceGoneBeforeItsStepOrAnswerIsNeverTouched) {
    service->authenticated = true;
    service->sendReply = RecordingShare::Reply::Hold;
    service->send(sendCall("cb1"));
    step(100);
    // This is a copy, because the sends vector goes away with the service. The copy also holds the
    // delegate, so the late report below still has something to call.
    auto held = service->sends.at(0);
    service->send(sendCall("cb2"));
    // The step for cb2 is still pending when the fixture lets go of the service.
    service.reset();
    step(1000);  // the delayed step finds no service
    held.succeed();
    step(0);
    EXPECT_TRUE(answers().empty());
}

TEST_F(ShareServiceTest, PicturesAndThumbsChosenForSending) {
    struct Case {
        const char* dict;
        std::optional<std::string> pict;
        std::optional<std::string> thumb;
    };
    // The first entry of each list is the candidate, and one that is not text does not count.
    // Without a usable picture the thumb is sent as the picture: [7] with "t.png" gives "t.png"
    // for both. It does not work the other way, so "p.png" with an unusable thumb leaves the thumb
    // empty.
    const Case cases[] = {
        {R"({"pictures": [], "thumbs": ["a.png"]})", "a.png", "a.png"},
        {R"({"pictures": ["p.png", "q.png"], "thumbs": ["t.png"]})", "p.png", "t.png"},
        {R"({"pictures": [7], "thumbs": ["t.png"]})", "t.png", "t.png"},
        {R"({"pictures": ["p.png"], "thumbs": [{}]})", "p.png", std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto msg = service->getMsgWithDict(json::parse(c.dict));
        ASSERT_NE(msg, nullptr) << c.dict;
        EXPECT_EQ(msg->sendPict, c.pict) << c.dict;
        EXPECT_EQ(msg->sendThumb, c.thumb) << c.dict;
    }
}

TEST_F(ShareServiceTest, ErrorTexts) {
    const std::pair<int, const char*> texts[] = {{64001, "User canceled sharing"},
                                                 {640014, "Repeated verification request"},
                                                 {640016, "User does not exist"},
                                                 {-1, "failed"}};
    for (const auto& [code, text] : texts) EXPECT_EQ(service->errorMsgWithCode(code), text) << code;
}

TEST_F(ShareServiceTest, ControlEventsKeepTheCallbackAndFollowTheService) {
    auto control = std::make_shared<PGShareControl>(platform::CGRectMake(0, 0, 200, 50));
    control->callBackID = "cbC";
    SLVCore::Instance().openStream("page", "cbC");  // as the manager's create registers it
    control->engineType = "rec";
    control->setJSFrameContext(frame);
    control->setBridge(service);
    // Starting without a token makes the first auth event below differ from the second, which is
    // posted after a token was set.
    service->accessToken.reset();
    auto view = std::make_shared<qvtest::CountingAuthorizeView>();
    control->setAuthorizeView(view);
    EXPECT_EQ(view->loads, 1);
    EXPECT_EQ(view->superview(), control);
    control->layoutSubviews();
    EXPECT_EQ(view->frame, platform::CGRectMake(0, 0, 200, 50));

    view->postOnloadedEvt();
    view->postOnauthenticatedEvt();
    service->accessToken = "tok";
    view->postOnauthenticatedEvt();
    view->postOnErrorEvt(PGError{-7, "bad"});
    step(0);
    ASSERT_EQ(answers().size(), 4u);
    // Events belong to a stream, so each answer must leave the callback open for the next one and
    // carry the frame the control was given.
    for (const auto& a : answers()) {
        EXPECT_EQ(a.callbackId, "cbC");
        EXPECT_TRUE(a.keepCallback);
        EXPECT_EQ(a.frameID, frame->frameID());
    }
    EXPECT_EQ(answers()[0].payload, json::parse(R"({"evt": "load"})"));
    EXPECT_EQ(answers()[1].payload, json::parse(R"({"evt": "auth", "type": "rec", "authenticated": true})"));
    EXPECT_EQ(answers()[2].payload,
              json::parse(R"({"evt": "auth", "type": "rec", "authenticated": true, "accessToken": "tok"})"));
    EXPECT_EQ(answers()[3].status, 2);
    EXPECT_EQ(answers()[3].payload, json::parse(R"({"code": -7, "message": "bad"})"));
    // The error event also ends the authorisation in the service, not only in what the page is
    // told.
    EXPECT_FALSE(service->authenticated);
    EXPECT_EQ(service->accessToken, std::nullopt);

    // A replaced view is let go and speaks to nobody.
    auto next = std::make_shared<qvtest::CountingAuthorizeView>();
    control->setAuthorizeView(next);
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(view->authViewDeleagte(), nullptr);
    view->postOnloadedEvt();
    // With the service gone, or the control gone, events do nothing.
    service.reset();
    next->postOnloadedEvt();
    control.reset();
    next->postOnauthenticatedEvt();
    step(0);
    EXPECT_EQ(answers().size(), 4u);
}

}  // namespace share_service_tests
}  // namespace
