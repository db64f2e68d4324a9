// The share feature: services built once from the feature list and found by
// type without regard to case, where each page call goes and what it answers,
// embedded authorisation controls, and the system share sheet with page
// images read from allowed files and over HTTP.
#include <httplib.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "CommerceFixture.hpp"
#include "ShareTestService.hpp"
#include "host/PTPathUtil.hpp"
#include "host/UserActors.hpp"
#include "platform/Device.hpp"
#include "platform/Image.hpp"
#include "platform/ShareSheet.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "plugins/commerce/share/PGShareManager.hpp"

using nlohmann::json;
using qvtest::RecordingShare;

namespace {
namespace share_manager_tests {

// The same target under a type that differs only in case.
class UpperShare : public RecordingShare {
public:
    // Runs after the recorder's constructor and replaces its type, so "rec" and "REC" both match
    // any spelling and list order decides which one is found.
    UpperShare() {
        type = "REC";
        note = "Upper";
    }
};

// Sets nothing but its type, so it shows what a service does with the inherited behaviour, such as
// turning down launchMiniProgram.
class PlainShare : public PGShare {
public:
    PlainShare() { type = "plain"; }
};

class ShareManagerTest : public qvtest::CommerceTest {
protected:
    void SetUp() override {
        CommerceTest::SetUp();
        // The sheet class keeps static state, such as the refusal switch used below, so it is
        // reset both before and after each test.
        platform::UIActivityViewController::resetForTests();
        host::registerPlugin<RecordingShare>("TestRecordingShare", PGMethodTable<RecordingShare>(), "PGShare");
        host::registerPlugin<UpperShare>("TestUpperShare", PGMethodTable<UpperShare>(), "TestRecordingShare");
        host::registerPlugin<PlainShare>("TestPlainShare", PGMethodTable<PlainShare>(), "PGShare");
        // Types are taken in key order.
        ctx->featureList().load(json::parse(R"({"Share": {"class": "PGShareManager", "argument": "rec",
            "extends": {"rec": "TestRecordingShare", "upper": "TestUpperShare", "plain": "TestPlainShare",
                        "bad": "NoSuchClass", "num": 7, "mgr": "PGShareManager"}}})"));
        // Page paths that begin with _www or _doc resolve to these two directories. They are
        // siblings below the test root, which leaves the root itself outside what a page may read.
        ctx->appInfo().wwwPath = root / "app" / "www";
        ctx->appInfo().documentPath = root / "app" / "doc";
        std::filesystem::create_directories(ctx->appInfo().wwwPath);
        std::filesystem::create_directories(ctx->appInfo().documentPath);
        // Taken from the context, not built directly, so the context holds a reference as well.
        // The test that lets the manager die has to drop both.
        manager = std::dynamic_pointer_cast<PGShareManager>(ctx->pluginFor("Share", frame));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // manager without checking it.
        ASSERT_NE(manager, nullptr);
        presenter = std::make_shared<platform::UIViewController>();
        // System sheets are presented on this controller, which is where sheet() looks for them.
        SLVCore::Instance().setPersentViewController(presenter);
    }
    void TearDown() override {
        platform::UIActivityViewController::resetForTests();
        CommerceTest::TearDown();
    }
    // Goes through the manager's own lookup, so it gives the first match for "rec" and null while
    // no such service has been made.
    std::shared_ptr<RecordingShare> rec() const {
        return std::dynamic_pointer_cast<RecordingShare>(manager->getShareObjectByType("rec"));
    }
    // Puts callback id, status and payload in one array per answer, in order of arrival, so a
    // single comparison also proves that no further answer came. The keepCallback flag is left out
    // and has to be checked apart.
    static json answerList() {
        json out = json::array();
        for (const auto& a : answers()) out.push_back(json::array({a.callbackId, a.status, a.payload}));
        return out;
    }
    std::shared_ptr<PGShareManager> manager;
    std::shared_ptr<platform::UIViewController> presenter;
};

TEST_F(ShareManagerTest, ServicesAreListedOnceAndFoundByTypeWithoutRegardToCase) {
    manager->onAppStarted(json::object());
    // At application start only the service named by "argument" is made; the rest wait for the
    // first call that needs the full list.
    ASSERT_EQ(manager->services().size(), 1u);
    auto first = manager->services()[0];
    EXPECT_EQ(first->type, "rec");

    call(*manager, "getServices", {"cb1"});
    call(*manager, "getServices", {"cb2"});
    ASSERT_EQ(answers().size(), 2u);
    // By key order alone "plain" would come before "rec". The service made at start keeps its
    // place at the front, and the others follow in key order: "plain", then "upper". The entries
    // "bad", "mgr" and "num" yield no service and no error.
    const json expected = json::parse(R"([
        {"authenticated": false, "nativeClient": false, "accessToken": "", "description": "Recorder", "id": "rec"},
        {"authenticated": false, "nativeClient": false, "accessToken": "", "description": "", "id": "plain"},
        {"authenticated": false, "nativeClient": false, "accessToken": "", "description": "Upper", "id": "REC"}])");
    EXPECT_EQ(answers()[0].payload, expected);
    EXPECT_EQ(answers()[1].payload, expected);
    EXPECT_TRUE(manager->shareLoaded);
    ASSERT_EQ(manager->services().size(), 3u);
    // The early service is taken over into the full list, not made again, so state it gathered
    // since the start is kept.
    EXPECT_EQ(manager->services()[0], first);
    for (const auto& s : manager->services()) {
        EXPECT_EQ(s->JSFrameContext(), frame);
        EXPECT_EQ(s->content(), s->note);
    }
    EXPECT_EQ(manager->getShareObjectByType("WEIXIN"), nullptr);
    // "Rec" matches both "rec" and "REC"; the earlier one in the list wins.
    EXPECT_EQ(manager->getShareObjectByType("Rec"), first);
    EXPECT_EQ(manager->getShareObjectByType("PLAIN"), manager->services()[1]);
    // A call without a type finds nothing and does not fall back to a default service.
    EXPECT_EQ(manager->getShareObjectByType(std::nullopt), nullptr);
}

TEST_F(ShareManagerTest, PageCallsReachTheServiceOrAnswerTheirError) {
    // Builds the services first, so a miss in the table below means an unknown type and not an
    // empty list.
    call(*manager, "getServices", {"cb0"});
    clearAnswers();
    // Set here so that the forbid calls at the end have something to clear.
    rec()->authenticated = true;
    struct Case {
        const char* method;
        json args;
        json answer;  // [status, payload], null: the manager answers nothing itself
    };
    // A missing service gives 640018 for authorize and send but -3 for the other two methods. The
    // -3 also covers a service that exists but does not take the call, as with "plain" and with
    // the chat request to "rec". In the last row the service accepts the launch, so any answer is
    // left to it.
    const Case cases[] = {
        {"authorize", {"a1", "nosuch"}, {2, {{"code", 640018}}}},
        {"authorize", {"a2", 5}, {2, {{"code", 640018}}}},
        {"send", {"s1", "nosuch", {{"content", "x"}}}, {2, {{"code", 640018}}}},
        {"send", {"s2"}, {2, {{"code", 640018}}}},
        {"launchMiniProgram", {"l1", "nosuch", json::object()}, {2, {{"code", -3}}}},
        {"launchMiniProgram", {"l2", "plain", json::object()}, {2, {{"code", -3}}}},
        {"openCustomerServiceChat", {"o1", "rec", json::object()}, {2, {{"code", -3}}}},
        {"openCustomerServiceChat", {"o2", nullptr, json::object()}, {2, {{"code", -3}}}},
        {"launchMiniProgram", {"l3", "REC", {{"id", "gh"}}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        clearAnswers();
        // Cleared for each row, so a flag set by one call cannot be mistaken for the work of the
        // next.
        SLVCore::Instance().setIsOauth_Pay_Share(false);
        call(*manager, c.method, c.args);
        EXPECT_FALSE(SLVCore::Instance().isOauth_Pay_Share());
        if (c.answer.is_null()) {
            EXPECT_TRUE(answers().empty());
            continue;
        }
        ASSERT_EQ(answers().size(), 1u);
        // In the share calls the callback id is the first argument, whereas the payment requests
        // carry it last.
        EXPECT_EQ(answers()[0].callbackId, c.args[0]);
        EXPECT_EQ(answers()[0].status, c.answer[0]);
        EXPECT_EQ(answers()[0].payload["code"], c.answer[1]["code"]);
    }
    // Only the row with type "REC" got through, and it landed on "rec", the first match.
    EXPECT_EQ(rec()->launches.size(), 1u);
    // The same call now reaches a service that turns it down, and the manager has to answer in its
    // place; otherwise the page would wait for nothing.
    rec()->acceptLaunch = false;
    clearAnswers();
    call(*manager, "launchMiniProgram", {"l4", "rec", json::object()});
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].payload["code"], -3);

    // A registered type marks the request as leaving the application.
    for (const char* method : {"authorize", "send"}) {
        // Cleared inside the loop, so each method must set the flag by itself.
        SLVCore::Instance().setIsOauth_Pay_Share(false);
        call(*manager, method, {std::string("r-") + method, "Rec", {{"content", "x"}}});
        EXPECT_TRUE(SLVCore::Instance().isOauth_Pay_Share()) << method;
    }
    // The clock is moved on and the queue emptied before counting, so that a send handed over with
    // a delay within that span is seen.
    platform::MainLoop::shared().advance(100);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(rec()->sends.size(), 1u);

    // forbid: only a string naming a live service.
    call(*manager, "forbid", {5});
    EXPECT_TRUE(rec()->authenticated);
    // The lookup ignores case here too, so "REC" clears the authorisation of "rec".
    call(*manager, "forbid", {"REC"});
    EXPECT_FALSE(rec()->authenticated);
}

TEST_F(ShareManagerTest, ControlsNeedAnIdAndAFiniteFrameAndShowTheServicesView) {
    // Refused with -1, instead of a control that never reports.
    const double inf = std::numeric_limits<double>::infinity();
    // The arguments are id, callback id, visibility, left, top, width and height. The rows break
    // one rule each: an id that is no string, a top that is infinite, not a number or text, and no
    // frame at all.
    for (const json& args : {json{7, "cbX", true, 0, 0, 10, 10}, json{"c0", "cbX", true, 0, inf, 10, 10},
                             json{"c0", "cbX", true, 0, std::nan(""), 10, 10}, json{"c0", "cbX", true, 0, "1", 10, 10},
                             json{"c0", "cbX", true}}) {
        // The JSON library writes infinity and NaN both as null, so the traces of those two rows
        // look alike.
        SCOPED_TRACE(args.dump());
        clearAnswers();
        call(*manager, "create", args);
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_EQ(answers()[0].callbackId, "cbX");
        EXPECT_EQ(answers()[0].payload["code"], -1);
    }
    // A refused call must leave nothing behind, neither an entry under the id nor a view on the
    // page.
    EXPECT_EQ(manager->control("c0"), nullptr);
    EXPECT_TRUE(frame->webEngine().scrollView()->subviews().empty());
    clearAnswers();

    call(*manager, "create", {"c1", "cbC", false, 5, 6, 100, 40});
    auto control = manager->control("c1");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->frame, platform::CGRectMake(5, 6, 100, 40));
    EXPECT_TRUE(control->hidden);
    // The control sits in the scroll view of the page, so it moves with the page's content.
    EXPECT_EQ(control->superview(), frame->webEngine().scrollView());
    // A second create under a known id makes no new control. It still applies the visibility, here
    // turning hidden off, but the callback stays the one given first.
    call(*manager, "create", {"c1", "cbOther", true, 0, 0, 1, 1});
    EXPECT_EQ(manager->control("c1"), control);
    EXPECT_FALSE(control->hidden);
    EXPECT_EQ(control->callBackID, "cbC");
    // The second call is told once that the control reports to the first.
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cbOther");
    EXPECT_EQ(answers()[0].payload["code"], -1);
    // The same callback id as the first call means that the page will get the reports, so there is
    // nothing to refuse. The visibility is applied again.
    call(*manager, "create", {"c1", "cbC", false, 0, 0, 1, 1});
    EXPECT_EQ(answers().size(), 1u);  // the control's own call is not refused
    EXPECT_TRUE(control->hidden);
    clearAnswers();

    // Each pair holds the value sent and the hidden state expected. Numbers count as visible
    // unless zero, text is read as a word, so "false" hides, and an array hides as well.
    for (const auto& [value, hidden] : std::vector<std::pair<json, bool>>{
             {false, true}, {1, false}, {0, true}, {"true", false}, {"false", true}, {json::array(), true}})
    {
        call(*manager, "setVisible", {"c1", value});
        EXPECT_EQ(control->hidden, hidden) << value.dump();
    }

    // load: the services are made and the control shows the service's view.
    call(*manager, "load", {"nosuch", "rec"});
    // The control is looked up before the services are made, so an unknown id costs nothing.
    EXPECT_TRUE(manager->services().empty());
    call(*manager, "load", {"c1", "rec"});
    ASSERT_EQ(manager->services().size(), 3u);
    auto view = std::make_shared<qvtest::CountingAuthorizeView>();
    // The view is given to the service only after the first load, so a second load is needed for
    // the control to pick it up.
    rec()->authView = view;
    call(*manager, "load", {"c1", "REC"});
    EXPECT_EQ(control->bridge(), rec());
    // The control keeps the type as the page spelled it, while the bridge is the service that the
    // lookup found; the two may differ in case.
    EXPECT_EQ(control->engineType, "REC");
    EXPECT_EQ(control->authView(), view);
    EXPECT_EQ(view->loads, 1);
    // The view's event reaches the page through the main loop, so the loop has to run before the
    // answer can be checked.
    view->postOnloadedEvt();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(answerList(), json::parse(R"([["cbC", 1, {"evt": "load"}]])"));
    // The callback must stay open, because a control can report more than once.
    EXPECT_TRUE(answers()[0].keepCallback);
    // A type that is no string detaches the old service and its view; the control does not go on
    // showing them.
    call(*manager, "load", {"c1", 3});
    EXPECT_EQ(control->bridge(), nullptr);
    EXPECT_EQ(control->authView(), nullptr);
}

TEST_F(ShareManagerTest, AClosingPageIsDroppedFromTheManagerAndItsServices) {
    call(*manager, "getServices", {"cb"});
    auto other = ctx->appWindow().createFrame("other.html", json::object(), "other");
    // Another page's close must not touch this manager, so the frame is compared before anything
    // is cleared.
    manager->onAppFrameWillClose(other);
    EXPECT_EQ(manager->JSFrameContext(), frame);
    manager->onAppFrameWillClose(frame);
    EXPECT_EQ(manager->JSFrameContext(), nullptr);
    for (const auto& s : manager->services()) EXPECT_EQ(s->JSFrameContext(), nullptr);
    // Only the link to the page is cut; the services themselves remain.
    EXPECT_EQ(manager->services().size(), 3u);
}

TEST_F(ShareManagerTest, UrlWithPath) {
    // The expected addresses are made with the same path helper as the base, so the test does not
    // depend on where the test root lies.
    frame->baseURL = "file://" + PTPathUtil::absolutePath("_www/pages/", ctx) + "/";
    EXPECT_EQ(manager->urlWithPath("https://x.example/a.png"), "https://x.example/a.png");
    EXPECT_EQ(manager->urlWithPath("http://x.example/a.png"), "http://x.example/a.png");
    EXPECT_EQ(manager->urlWithPath("file:///tmp/a.png"), "file:///tmp/a.png");
    // A plain relative path is resolved against the page's own directory, whereas a path with the
    // _doc prefix in the next check ignores the page.
    EXPECT_EQ(manager->urlWithPath("img/a.png"), "file://" + PTPathUtil::absolutePath("_www/pages/img/a.png", ctx));
    EXPECT_EQ(manager->urlWithPath("_doc/a.png"), "file://" + PTPathUtil::absolutePath("_doc/a.png", ctx));
}

// The system share sheet.
class SystemShareTest : public ShareManagerTest {
protected:
    // Makes an image of one flat value with four bytes per pixel, so 3 by 2 takes 24 bytes. Tests
    // choose different widths because the width is what identifies an image later.
    static std::vector<std::uint8_t> png(int w, int h) {
        platform::image::PixelBuffer px;
        px.width = w;
        px.height = h;
        px.rgba.assign(static_cast<std::size_t>(w) * h * 4, 200);
        return platform::image::encodePNG(px).value();
    }
    std::string writeDoc(const std::string& name, const std::vector<std::uint8_t>& data) {
        const std::string path = PTPathUtil::absolutePath("_doc/" + name, ctx);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before any page call can read it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return path;
    }
    // Gives null both when nothing is presented and when something other than a share sheet is.
    std::shared_ptr<platform::UIActivityViewController> sheet() const {
        return std::dynamic_pointer_cast<platform::UIActivityViewController>(presenter->presentedViewController());
    }
    // Reduces each item to one pair. Images are known by their width alone, so images in one test
    // need distinct widths to be told apart.
    static json itemsOf(const platform::UIActivityViewController& s) {
        json out = json::array();
        for (const auto& i : s.activityItems()) {
            if (i.kind == platform::ActivityItem::Kind::Image)
                out.push_back({{"image", i.width}});
            else
                out.push_back({{i.kindName(), i.text}});
        }
        return out;
    }
    void share(json message) {
        call(*manager, "sendWithSystem", {"cbS", std::move(message)});
        // Images arrive after the call has returned, so the sheet can be inspected only once the
        // pending work has settled within the limit.
        EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    }
};

TEST_F(SystemShareTest, ItemsKeepTheirOrderAndBadImagesAreLeftOut) {
    writeDoc("a.png", png(3, 2));
    writeDoc("b.png", png(5, 2));
    writeDoc("bad.png", {'n', 'o', 't'});
    // Outside every directory a page may read.
    const auto secret = root / "secret.png";
    {
        // A valid image, so if it is left out the cause is its place and not its content. A width
        // of 9 would give it away in the items.
        auto bytes = png(9, 9);
        std::ofstream(secret, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    struct Case {
        json message;
        json items;
    };
    // Both lists are filled, yet only the image of width 5 from "thumbs" is expected: thumbnails
    // come before pictures, and the picture of width 3 is not used. The text leads and the link
    // closes the items.
    json first = {{"content", "hi"}, {"href", "https://x.example/"}};
    first["thumbs"] = json::array({"_doc/b.png"});
    first["pictures"] = json::array({"_doc/a.png"});
    // An empty thumbnail list does not block the pictures. Of the six entries the two good ones
    // stay, with widths 3 and 5 in their given order; the broken, non-string, absent and forbidden
    // ones drop out without an error.
    json second = {{"thumbs", json::array()}};
    second["pictures"] = json::array(
        {"_doc/a.png", "_doc/bad.png", 4, "_doc/none.png", "file://" + secret.string(), "_doc/b.png"});
    const Case cases[] = {
        {first, json::parse(R"([{"text": "hi"}, {"image": 5}, {"url": "https://x.example/"}])")},
        {second, json::parse(R"([{"image": 3}, {"image": 5}])")},
        {json::object(), json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        clearAnswers();
        share(c.message);
        auto s = sheet();
        // Holds for the empty message too: a dictionary without usable fields still opens a sheet,
        // with no items.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(itemsOf(*s), c.items);
        EXPECT_TRUE(s->finish(true));
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(answerList(), json::parse(R"([["cbS", 1, 0]])"));
        // The sheet must be gone before the next row, since a presenter that already shows
        // something cannot show another.
        EXPECT_EQ(presenter->presentedViewController(), nullptr);
    }
}

TEST_F(SystemShareTest, AnswersOfTheSheet) {
    // No message, or one that is not a dictionary: a parameter error, no sheet.
    for (const json& args : {json{"cb1"}, json{"cb1", nullptr}, json{"cb1", "text"}, json{"cb1", {1}}}) {
        SCOPED_TRACE(args.dump());
        clearAnswers();
        call(*manager, "sendWithSystem", args);
        EXPECT_EQ(answerList(), json::parse(R"([["cb1", 2, {"code": -1, "message": "Parameter error"}]])"));
        EXPECT_EQ(sheet(), nullptr);
    }

    clearAnswers();
    // The switch is static and would make every later sheet fail, so it is turned back right after
    // the check.
    platform::UIActivityViewController::refuseCreation(true);
    call(*manager, "sendWithSystem", {"cb2", {{"content", "x"}}});
    EXPECT_EQ(answerList(), json::parse(R"([["cb2", 2, {"code": -3, "message": "share error"}]])"));
    platform::UIActivityViewController::refuseCreation(false);

    // The user cancels, through the driver's user line.
    clearAnswers();
    call(*manager, "sendWithSystem", {"cb3", {{"content", "x"}}});
    ASSERT_NE(sheet(), nullptr);
    auto acted = host::UserActors::act(json{{"user", "shareSheet"}, {"completed", false}});
    ASSERT_TRUE(acted);
    // The driver's reply also describes what was on screen when the user acted.
    EXPECT_EQ((*acted)["presented"]["items"], json::parse(R"([{"kind": "text", "text": "x"}])"));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(answerList(), json::parse(R"([["cb3", 2, {"code": -2, "message": "user cancelled"}]])"));
    // With the sheet gone there is nothing for the user to act on, so the driver reports failure
    // and the page gets no second answer.
    EXPECT_FALSE(host::UserActors::act(json{{"user", "shareSheet"}, {"completed", true}}));

    // A sheet that cannot be shown (something else is presented) is an error, not silence.
    clearAnswers();
    // Occupies the presenter, so the sheet can be created but not shown; the page gets the same
    // error as for a failed creation.
    presenter->presentViewController(std::make_shared<platform::UIViewController>());
    call(*manager, "sendWithSystem", {"cb4", {{"content", "x"}}});
    EXPECT_EQ(answerList(), json::parse(R"([["cb4", 2, {"code": -3, "message": "share error"}]])"));
}

// A closing page takes its sheet off screen unanswered, and what is shown
// above the sheet along (told so); another page's close leaves it. A sheet
// whose images arrive after its page closed is not shown.
TEST_F(SystemShareTest, AClosingPageTakesItsSheetAlongUnanswered) {
    // Counts how often it is told that its controller was removed by someone else.
    struct Owner : platform::UIPresentationOwner {
        int taken = 0;
        void presentationTakenAway(platform::UIViewController&) override { ++taken; }
    };
    call(*manager, "sendWithSystem", {"cb", {{"content", "x"}}});
    auto s = sheet();
    ASSERT_NE(s, nullptr);
    auto owner = std::make_shared<Owner>();
    auto above = std::make_shared<platform::UIViewController>();
    above->presentationOwner = owner;
    // Stacks a controller on the sheet, so that closing the page has to take down two levels.
    ASSERT_TRUE(s->presentViewController(above, false, nullptr));
    manager->onAppFrameWillClose(ctx->appWindow().createFrame("other.html", json::object(), "other"));
    EXPECT_EQ(sheet(), s);
    manager->onAppFrameWillClose(frame);
    // Any answer waiting in the loop would come out here, which gives the check for silence its
    // meaning.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_TRUE(platform::UIActivityViewController::sheetsOnScreen().empty());
    EXPECT_EQ(owner->taken, 1);
    EXPECT_TRUE(answers().empty());

    // The first manager has lost its page, so a second one is made for a new frame.
    auto later = std::dynamic_pointer_cast<PGShareManager>(
        ctx->pluginFor("Share", ctx->appWindow().createFrame("later.html", json::object(), "later")));
    ASSERT_NE(later, nullptr);
    writeDoc("a.png", png(3, 2));
    call(*later, "sendWithSystem", {"cbLater", {{"pictures", json::array({"_doc/a.png"})}}});
    // The page closes before the main loop has run, while the image is still on its way. Settling
    // afterwards lets the image arrive, and it must find no page to show a sheet for.
    later->onAppFrameWillClose(later->JSFrameContext());
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_TRUE(answers().empty());
}

TEST_F(SystemShareTest, OnATabletTheSheetPointsAtTheBottomMiddleOfThePage) {
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.idiom = platform::UserInterfaceIdiom::pad; });
    frame->contentView()->frame = platform::CGRectMake(0, 0, 768, 1024);
    call(*manager, "sendWithSystem", {"cb", {{"content", "x"}}});
    auto s = sheet();
    ASSERT_NE(s, nullptr);
    const auto& popover = s->popoverPresentationController();
    // Half of the width 768 is 384, and 1024 is the bottom edge; the anchor is a single point
    // there.
    EXPECT_EQ(popover.sourceRect, platform::CGRectMake(384, 1024, 1, 1));
    EXPECT_EQ(popover.permittedArrowDirections, 15u);
    EXPECT_EQ(popover.sourceView.lock(), frame->contentView());
}

TEST_F(SystemShareTest, RemoteImagesAreDownloadedWithACapAndTheManagerIsNotKeptAlive) {
    httplib::Server server;
    const auto small = png(4, 4);
    // The handlers run on the server's thread and refer to the image bytes by reference, so the
    // server has to stop before those bytes go out of scope.
    server.Get("/small.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(small.begin(), small.end()), "image/png");
    });
    server.Get("/huge.png", [&](const httplib::Request&, httplib::Response& res) {
        // One byte above the cap, the smallest body that must be rejected.
        res.set_content(std::string(PGShareManager::kMaxImageBytes + 1, 'x'), "image/png");
    });
    server.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    json message = {{"href", base}};
    // The good image stands between an oversized and a missing one, so neither failure may end the
    // downloads or disturb the rest. Only the width 4 remains.
    message["pictures"] = json::array({base + "/huge.png", base + "/small.png", base + "/missing.png"});
    share(message);
    auto s = sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(itemsOf(*s), json::parse(R"([{"image": 4}, {"url": ")" + base + R"("}])"));
    s->finish(true);

    // The manager gone while its download runs: nothing is presented or answered.
    platform::MainLoop::shared().runUntilIdle();
    clearAnswers();
    // Starts a download and leaves it running while the manager is taken down below.
    call(*manager, "sendWithSystem", json::array({"cbGone", json{{"pictures", json::array({base + "/small.png"})}}}));
    std::weak_ptr<PGShareManager> weak = manager;
    // Releases the context's reference; the next line releases the fixture's. If the weak pointer
    // then expires, the running download holds no owning reference of its own.
    ctx->dropPluginsOfFrame(frame->frameID());
    manager.reset();
    EXPECT_TRUE(weak.expired());
    // Lets the download finish after the manager is gone, so its completion has to cope with a
    // missing owner.
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_TRUE(answers().empty());
    // The server thread must end before the locals that its handlers use are destroyed.
    qvtest::stopLoopback(server, thread);
}

}  // namespace share_manager_tests
}  // namespace
