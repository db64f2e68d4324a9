// The host's instant-app share panel: its services from the runtime's
// resource bundle, the sheet it shows, the message each entry sends, where
// the message goes, and the short link it asks the share host for.
#include <httplib.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "host/PGPlugin.hpp"
#include "host/QVInstantAppHost.hpp"
#include "host/QVURLEncoding.hpp"
#include "platform/Alerts.hpp"
#include "platform/Device.hpp"
#include "platform/Image.hpp"
#include "platform/PropertyList.hpp"
#include "platform/ShareSheet.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/ReplyGate.hpp"
#include "plugins/commerce/share/PGShare.hpp"
#include "plugins/commerce/share/QVFAPPShareManager.hpp"
#include "plugins/commerce/share/QVFAppShareView.hpp"
#include "plugins/commerce/tests/CommerceFixture.hpp"

namespace app_share_panel_tests {

using nlohmann::json;

namespace {

// The default text for an app share is the app's name in double quotes with this tail right after
// it, no space between. Both the message table and the system share test build their expected text
// that way.
const std::string kPanelTextTail = "是个很赞的App，如果你有轻帆应用引擎还能省流量秒装，快来体验吧!";

// What the panel did to the test services, in order: (service type + "." +
// call, the call's arguments).
std::vector<std::pair<std::string, json>>& panelCalls() {
    // One list serves the whole process, so the three service classes below write to the same
    // place and the order of calls across services is kept. It outlives a test, so SetUp has to
    // clear it.
    static std::vector<std::pair<std::string, json>> calls;
    return calls;
}

// A share service whose type, installed state and token the test sets; it
// records the panel's calls instead of sharing.
template <int N>
class PanelTestShare : public PGShare {
public:
    // These are static because the panel makes the services itself from class names, so a test
    // holds no instance to set up. Each value of N is a separate class with its own copies, which
    // lets WeChat be installed while Weibo is not.
    static inline std::string kind;
    static inline bool installed = true;
    static inline std::optional<std::string> token;

    // Type and installed state are copied once, when the service is initialised. A test that
    // changes `installed` later must call resetForTesting() so the panel makes new services, or
    // the change has no effect. `authenticated` is true throughout, so an authorize call seen in
    // these tests follows from the missing token.
    void doInit() override {
        type = kind;
        note = kind;
        nativeClient = installed;
        authenticated = true;
    }
    // Read at the time of the call, unlike the values copied in doInit(), so a test can set a
    // token on a panel that already exists.
    std::optional<std::string> getToken() override { return token; }
    // Only records: no token is stored and nothing is reported back. A send that follows in the
    // list therefore does not depend on a token having arrived.
    void authorize(const PGMethod& m) override { panelCalls().push_back({type + ".authorize", m.arguments}); }
    void send(const PGMethod& m) override { panelCalls().push_back({type + ".send", m.arguments}); }
};
using PanelWeixinShare = PanelTestShare<0>;
using PanelQQShare = PanelTestShare<1>;
using PanelWeiboShare = PanelTestShare<2>;

// Each test starts with an empty package folder, three registered fake services and no panel. A
// test writes the feature file first and then calls QVFAppShareView::Instance(), because the panel
// takes its services from that file. Taps on the sheet or direct calls on the panel then lead to
// entries in panelCalls().
class AppSharePanelTest : public qvtest::CommerceTest {
protected:
    void SetUp() override {
        CommerceTest::SetUp();
        // Taken before setPath() below changes the process-wide main bundle, so TearDown can put
        // it back for other suites.
        savedBundlePath = platform::Bundle::mainBundle().path();
        // The names registered here are the ones allThree() writes to the feature file. A name
        // that differs would be skipped as an unknown class and its entries would be missing from
        // the sheet.
        host::registerPlugin<PanelWeixinShare>("PanelWeixinShare", PGMethodTable<PanelWeixinShare>(), "PGShare");
        host::registerPlugin<PanelQQShare>("PanelQQShare", PGMethodTable<PanelQQShare>(), "PGShare");
        host::registerPlugin<PanelWeiboShare>("PanelWeiboShare", PGMethodTable<PanelWeiboShare>(), "PGShare");
        // The kinds equal the keys that allThree() uses for the same classes, and they are also
        // the prefixes in panelCalls(), as in "weixin.send".
        PanelWeixinShare::kind = "weixin";
        PanelQQShare::kind = "qq";
        PanelWeiboShare::kind = "sinaweibo";
        PanelWeixinShare::installed = PanelQQShare::installed = true;
        // Weibo starts as not installed, so a test that finds it among the kept services also
        // shows that it needs no installed app.
        PanelWeiboShare::installed = false;
        PanelWeixinShare::token = PanelQQShare::token = PanelWeiboShare::token = std::nullopt;
        panelCalls().clear();
        platform::Bundle::mainBundle().setPath(root / "package");
        // The same host and port are written out in link(), so the two must change together.
        // AppShareShortLinkTest replaces this value with the port of its own server.
        setInfo(std::nullopt, {{host::kInstantAppShareHostKey, "http://127.0.0.1:4000"}});
        // The panel is a singleton. Dropping it after the bundle path and host are set makes the
        // first Instance() of the test start from this setup and not from the test before.
        QVFAppShareView::resetForTesting();
        platform::AlertTester::reset();
        platform::UIActivityViewController::resetForTests();
    }
    void TearDown() override {
        // The panel goes first and the main loop is then run down while the test's bundle path is
        // still in place, so that work left over from this test does not run during the next one.
        QVFAppShareView::resetForTesting();
        platform::MainLoop::shared().settle(10000);
        platform::AlertTester::reset();
        platform::UIActivityViewController::resetForTests();
        platform::Bundle::mainBundle().setPath(savedBundlePath);
        CommerceTest::TearDown();
    }

    // Writes the runtime bundle's feature file with `extend` as
    // ["Share"]["extend"]; `raw` replaces the whole file.
    void writeFeatureFile(const json& extend, const std::optional<std::string>& raw = std::nullopt) {
        const auto dir = root / "package" / "SylvaneApi.bundle";
        std::filesystem::create_directories(dir);
        // Truncating matters for tests that write the file more than once: a shorter second list
        // must not keep the end of the first.
        std::ofstream out(dir / "feature.plist", std::ios::binary | std::ios::trunc);
        if (raw) {
            out << *raw;
            return;
        }
        auto text = platform::writeXMLPropertyList(json{{"Share", {{"extend", extend}}}});
        // In a helper a failed ASSERT leaves only this function. The test goes on with the empty
        // file opened above, so further failures may follow this one.
        ASSERT_TRUE(text);
        out << *text;
    }
    static json allThree() {
        // Share type to class name. A JSON object keeps its keys sorted, which is why the expected
        // service lists read qq, sinaweibo, weixin and not the order written here.
        return {{"weixin", "PanelWeixinShare"}, {"qq", "PanelQQShare"}, {"sinaweibo", "PanelWeiboShare"}};
    }

    static std::vector<std::string> types(const std::shared_ptr<QVFAppShareView>& panel) {
        std::vector<std::string> out;
        for (const auto& s : panel->shareManager()->getServices()) out.push_back(s->type);
        return out;
    }
    static std::vector<std::string> buttons(const std::shared_ptr<platform::UIActionSheet>& sheet) {
        std::vector<std::string> out;
        // A null sheet gives an empty list, so a panel that shows nothing fails the comparison of
        // titles and does not crash the test.
        for (long long i = 0; sheet && i < sheet->numberOfButtons(); ++i) out.push_back(sheet->buttonTitleAtIndex(i));
        return out;
    }
    static std::string link(const std::string& appid) {
        // The id is inserted as it is, so a caller must pass it already escaped: link("a%2Fb%3Fc")
        // is what the app id "a/b?c" should produce.
        return "http://127.0.0.1:4000/s/" + appid + "?__f=d3&__ferryapp";
    }

    std::filesystem::path savedBundlePath;
    std::shared_ptr<platform::UIView> view = std::make_shared<platform::UIView>();
};

// A missing or unreadable feature file must give a panel with no services, not an error. Entries
// that name an unknown class, a class that is not a share service, or a value that is no string
// are skipped one by one, and the valid "weixin" entry beside them survives.
TEST_F(AppSharePanelTest, ServicesComeFromTheBundleFileAndOnlyUsableOnesAreKept) {
    // With neither `extend` nor `raw` no file is written at all. When `raw` is set it is written
    // as it stands and `extend` is ignored.
    const struct {
        const char* name;
        std::optional<json> extend;
        std::optional<std::string> raw;
        bool weiboInstalled;
        std::vector<std::string> kept;
    } cases[] = {
        {"no file", std::nullopt, std::nullopt, false, {}},
        {"not a property list", std::nullopt, std::string("{not a plist"), false, {}},
        {"installed apps and weibo", allThree(), std::nullopt, false, {"qq", "sinaweibo", "weixin"}},
        {"unknown and non-share classes skipped",
         json{{"weixin", "PanelWeixinShare"}, {"x", "NoSuchClass"}, {"y", "PGShareManager"}, {"z", 3}},
         std::nullopt, false, {"weixin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the file of the case before would remain, and a case that writes none would
        // read it.
        std::filesystem::remove_all(root / "package" / "SylvaneApi.bundle");
        if (c.extend || c.raw) writeFeatureFile(c.extend.value_or(json::object()), c.raw);
        // Services are made with the panel, so each case needs a new one to read its own file.
        QVFAppShareView::resetForTesting();
        EXPECT_EQ(types(QVFAppShareView::Instance()), c.kept);
    }
    // A service whose app is missing is left out, unless it is Weibo.
    PanelQQShare::installed = false;
    writeFeatureFile(allThree());
    QVFAppShareView::resetForTesting();
    // QQ and Weibo both report no installed app here, yet only QQ disappears.
    EXPECT_EQ(types(QVFAppShareView::Instance()), (std::vector<std::string>{"sinaweibo", "weixin"}));
}

// The number of buttons depends on both the services and the kind of share. A service can give
// more than one entry, and an app share offers fewer of them than a page share with the same
// services.
TEST_F(AppSharePanelTest, SheetListsTheEntriesOfItsServicesThenMoreSharingAndCancel) {
    writeFeatureFile(allThree());
    auto panel = QVFAppShareView::Instance();

    panel->showSharePanel(view, "T", "C", "http://page");
    auto sheet = panel->actionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->shownInView(), view);
    EXPECT_EQ(sheet->title, "Share");
    // QQ and Weibo give one entry each and WeChat gives two, in the order of the services. With
    // the two fixed entries that makes six buttons, so Cancel has index 5.
    EXPECT_EQ(buttons(sheet), (std::vector<std::string>{"QQ friends", "Sina Weibo", "WeChat friends",
                                                        "WeChat Moments", "More sharing", "Cancel"}));
    EXPECT_EQ(sheet->cancelButtonIndex, 5);

    // All three services are still kept, but an app share lists only the WeChat entries.
    panel->showAppSharePanel(view, "App", "A1", "/icon.png");
    EXPECT_EQ(buttons(panel->actionSheet()),
              (std::vector<std::string>{"WeChat friends", "WeChat Moments", "More sharing", "Cancel"}));

    // Without WeChat installed only the system share sheet is offered.
    PanelWeixinShare::installed = false;
    // The installed state was copied when the service was made, so the panel has to be built again
    // to see WeChat gone.
    QVFAppShareView::resetForTesting();
    panel = QVFAppShareView::Instance();
    panel->showAppSharePanel(view, "App", "A1", "/icon.png", "http://h", "c");
    EXPECT_EQ(buttons(panel->actionSheet()), (std::vector<std::string>{"More sharing", "Cancel"}));

    // Nothing given: nothing shown.
    platform::AlertTester::reset();
    // The panel used so far still holds its last sheet. Only a new one can show that the calls
    // below create none.
    QVFAppShareView::resetForTesting();
    panel = QVFAppShareView::Instance();
    // All three ways of showing are tried on one panel. The one with a link and text shows nothing
    // either, so those two alone are not enough to open a sheet.
    panel->showSharePanel(nullptr, std::nullopt, std::nullopt, std::nullopt);
    panel->showAppSharePanel(nullptr, std::nullopt, std::nullopt, std::nullopt);
    panel->showAppSharePanel(nullptr, std::nullopt, std::nullopt, std::nullopt, "http://h", "c");
    EXPECT_FALSE(panel->actionSheet());
    EXPECT_TRUE(platform::AlertTester::visibleActionSheets().empty());
}

// No feature file is written here: messageForType() works from the data kept by the last show and
// the entry's number, without any service. Types 0 to 4 stand for Moments, friends, Weibo, QQ and
// more sharing.
TEST_F(AppSharePanelTest, EachEntryBuildsItsMessageFromTheKeptData) {
    const json moments = {{"scene", "WXSceneTimeline"}}, friends = {{"scene", "WXSceneSession"}};
    const json icon = json::array({"file:///apps/A1/icon.png"});
    const std::string dflt = "\"App\"" + kPanelTextTail;
    using Show = std::function<void(QVFAppShareView&)>;
    // The title passed to a page share is in none of the expected messages. Where a message has a
    // title, it is made from the content "A", alone or as "\"A\" L" with the link.
    const Show page = [](QVFAppShareView& p) { p.showSharePanel(nullptr, "ignored", "A", "L"); };
    // With neither link nor text the message falls back to the app's link on the share host and
    // the default text with the app's name.
    const Show bare = [](QVFAppShareView& p) {
        p.showAppSharePanel(nullptr, "App", "A1", "/apps/A1/icon.png", std::nullopt, std::nullopt);
    };
    const Show given = [](QVFAppShareView& p) {
        p.showAppSharePanel(nullptr, "App", "A1", "/apps/A1/icon.png", "http://h/x", "Txt");
    };
    // A link without a text differs from giving neither: Moments then quotes only the app's name
    // before the link and leaves out the long default text.
    const Show hrefOnly = [](QVFAppShareView& p) {
        p.showAppSharePanel(nullptr, "App", "A1", "/apps/A1/icon.png", "http://h/x", std::nullopt);
    };
    // Missing data leaves its traces: the Moments title becomes two quotes and a space, from an
    // empty content and an empty link, while the friends message has no "href" key at all.
    const Show emptyPage = [](QVFAppShareView& p) { p.showSharePanel(nullptr, "t", std::nullopt, std::nullopt); };
    const struct {
        const char* name;
        Show show;
        int type;
        json message;
    } cases[] = {
        {"page moments", page, 0, {{"title", "\"A\" L"}, {"extra", moments}}},
        {"page friends", page, 1, {{"title", "A"}, {"content", "A"}, {"href", "L"}, {"extra", friends}}},
        {"page weibo", page, 2, {{"title", "A"}, {"content", "\"A\" L"}}},
        {"page qq", page, 3, {{"content", "A"}, {"href", "L"}, {"pictures", icon}}},
        {"page without data", emptyPage, 0, {{"title", "\"\" "}, {"extra", moments}}},
        {"page friends without data", emptyPage, 1, {{"title", ""}, {"content", ""}, {"extra", friends}}},
        {"app moments", bare, 0, {{"title", dflt + " " + link("A1")}, {"extra", moments}}},
        {"app friends", bare, 1,
         {{"title", "App"}, {"content", dflt}, {"href", link("A1")}, {"extra", friends}}},
        {"app weibo", bare, 2, {{"title", "App"}, {"content", dflt + " " + link("A1")}, {"pictures", icon}}},
        {"app qq", bare, 3, {{"content", dflt}, {"href", link("A1")}, {"pictures", icon}}},
        {"app more", bare, 4, {{"content", dflt}, {"href", link("A1")}, {"pictures", icon}}},
        {"given moments", given, 0, {{"title", "\"Txt\" http://h/x"}, {"extra", moments}}},
        {"given moments without text", hrefOnly, 0, {{"title", "\"App\" http://h/x"}, {"extra", moments}}},
        {"given friends", given, 1,
         {{"title", "App"}, {"content", "Txt"}, {"href", "http://h/x"}, {"extra", friends}}},
        {"given weibo", given, 2, {{"title", "App"}, {"content", "\"Txt\" http://h/x"}, {"pictures", icon}}},
        {"given more", given, 4, {{"content", "Txt"}, {"href", "http://h/x"}, {"pictures", icon}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVFAppShareView::resetForTesting();
        auto panel = QVFAppShareView::Instance();
        // Running an app share before each case also means that a page share must replace the link
        // and text of that share while keeping its icon.
        bare(*panel);  // the icon a page share sends is the last app's
        c.show(*panel);
        // Wrapping the expected value makes both sides optionals, so an entry that builds no
        // message is reported as a mismatch. The main loop has not run since the show, so the link
        // is still the one given.
        EXPECT_EQ(panel->messageForType(c.type), std::optional<json>(c.message));
    }
    auto panel = QVFAppShareView::Instance();
    // 5 and -1 lie just outside the entries 0 to 4. The panel has data at this point, so the empty
    // result is due to the number alone.
    EXPECT_EQ(panel->messageForType(5), std::nullopt);
    EXPECT_EQ(panel->messageForType(-1), std::nullopt);
    // The app id is one path segment of the link, whatever it holds.
    EXPECT_EQ(QVFAppShareView::appShareLink("a/b?c"), link("a%2Fb%3Fc"));
}

// A tap passes through the sheet to the panel, which finds the service for the entry, asks it for
// a token, authorises if there is none, and then sends the message built for that entry.
TEST_F(AppSharePanelTest, ChosenEntryAuthorisesWithoutATokenThenSendsToItsService) {
    writeFeatureFile(allThree());
    auto panel = QVFAppShareView::Instance();
    panel->showSharePanel(view, std::nullopt, "A", "L");
    ASSERT_TRUE(platform::AlertTester::tapActionSheetButton("WeChat Moments"));
    // The calls are looked at only once the main loop is idle, so that work a tap leaves on the
    // loop has been done.
    platform::MainLoop::shared().runUntilIdle();
    const json sent = {{"title", "\"A\" L"}, {"extra", {{"scene", "WXSceneTimeline"}}}};
    // The size is asserted before the entries are read, because indexing a shorter list would be
    // undefined. The order matters as well: authorising has to come before sending.
    ASSERT_EQ(panelCalls().size(), 2u);
    EXPECT_EQ(panelCalls()[0], (std::pair<std::string, json>{"weixin.authorize", json::array({""})}));
    // The message is the third argument of send, after two empty strings, and equals what
    // messageForType(0) builds from "A" and "L".
    EXPECT_EQ(panelCalls()[1], (std::pair<std::string, json>{"weixin.send", json::array({"", "", sent})}));

    // With a token the service is not authorised again; Cancel sends nothing.
    panelCalls().clear();
    // Set on the existing panel without a reset, which works because getToken() reads the value at
    // each call.
    PanelQQShare::token = "tok";
    panel->showSharePanel(view, std::nullopt, "A", "L");
    ASSERT_TRUE(platform::AlertTester::tapActionSheetButton("QQ friends"));
    platform::MainLoop::shared().runUntilIdle();
    panel->showSharePanel(view, std::nullopt, "A", "L");
    ASSERT_TRUE(platform::AlertTester::tapActionSheetButton("Cancel"));
    platform::MainLoop::shared().runUntilIdle();
    // Two shows and two taps leave one call: the token saved the authorize and Cancel added
    // nothing.
    ASSERT_EQ(panelCalls().size(), 1u);
    EXPECT_EQ(panelCalls()[0].first, "qq.send");

    // An entry whose service is not kept sends nothing.
    panelCalls().clear();
    PanelWeixinShare::installed = false;
    QVFAppShareView::resetForTesting();
    // Called directly because a sheet without WeChat has no such button to tap. The feature file
    // still names the service, but its app is no longer installed.
    QVFAppShareView::Instance()->makeShareByType(QVFAppShareWeChatFriends);
    EXPECT_TRUE(panelCalls().empty());
}

// The panel hands this share to the platform's own sheet, so neither the action sheet nor a
// service takes part.
TEST_F(AppSharePanelTest, MoreSharingGoesToTheSystemShareSheetEvenWithoutServices) {
    auto rootController = std::make_shared<platform::UIViewController>();
    // The system sheet needs a controller to appear on. The local variable keeps that controller
    // alive until the test ends.
    SLVCore::Instance().setPersentViewController(rootController);
    // A real picture as the app's icon, outside every folder a page may read.
    const auto iconPath = root / "runtime-icon.png";
    {
        platform::image::PixelBuffer px;
        px.width = px.height = 4;
        // Four rows of four pixels with four bytes each, 64 bytes in all, every one set to 200.
        px.rgba.assign(4 * 4 * 4, 200);
        const auto png = platform::image::encodePNG(px).value();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the panel reads it.
        std::ofstream(iconPath, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    auto panel = QVFAppShareView::Instance();
    // The caller's link and text are not used by the system share.
    panel->showSystemShare(view, "App", "A1", iconPath.string(), "http://ignored", "ignored");
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_FALSE(panel->actionSheet());
    const auto sheets = platform::UIActivityViewController::sheetsOnScreen();
    ASSERT_EQ(sheets.size(), 1u);
    // The items have a fixed order: text, picture, link. Text and link are the app's defaults, as
    // if no link and no text had been given.
    const auto& items = sheets[0]->activityItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "\"App\"" + kPanelTextTail);
    EXPECT_EQ(std::string(items[1].kindName()), "image");
    // The width matches the 4 pixel picture written above, so the icon was really loaded and not
    // replaced by another image.
    EXPECT_EQ(items[1].width, 4);
    EXPECT_EQ(items[2].text, link("A1"));
    EXPECT_TRUE(sheets[0]->finish(true));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(panelCalls().empty());
}

TEST_F(AppSharePanelTest, PageShareReachesTheSimulatedWeChatAppThroughTheWeChatService) {
    setInfo(qvtest::kWxAppID, {{host::kInstantAppShareHostKey, "http://127.0.0.1:4000"}});
    wechatApp(true);
    // The feature file now names the real WeChat service instead of the recording one, so the
    // message runs through its code to the simulated app and panelCalls() plays no part.
    writeFeatureFile(json{{"weixin", "PGWXShare"}});
    auto panel = QVFAppShareView::Instance();
    panel->showSharePanel(view, std::nullopt, "A", "https://l.example/");
    ASSERT_TRUE(platform::AlertTester::tapActionSheetButton("WeChat Moments"));
    playWeChat();
    json shared;
    // Other requests may be in the list too, so only "sendreq" counts, and the last one wins. If
    // there is none, `shared` stays null and the ASSERT below stops the test before it is indexed.
    for (const auto& r : platform::SimulatedWeChat::shared().requests())
        if (r["api"] == "sendreq") shared = r["message"];
    ASSERT_TRUE(shared.is_object());
    EXPECT_EQ(shared["scene"], "1");  // WeChat's timeline
    bool carriesTitle = false;
    // Looks through the values instead of one named field, so the test does not depend on which
    // field of the request carries the title.
    for (const auto& v : shared)
        carriesTitle = carriesTitle || (v.is_string() && v.get<std::string>() == "\"A\" https://l.example/");
    EXPECT_TRUE(carriesTitle) << shared.dump();
}

// Adds a local share host that answers short link requests. Its handler runs off the test's
// thread, so what it records is guarded by `mutex`, and `gate` lets a test keep a reply back while
// it changes the panel.
class AppShareShortLinkTest : public AppSharePanelTest {
protected:
    void SetUp() override {
        AppSharePanelTest::SetUp();
        server.Post("/sd/reg", [this](const httplib::Request& req, httplib::Response& res) {
            // Waiting comes before the lock is taken. A held request therefore does not own the
            // mutex, and received() can still be called; its form is recorded only once the gate
            // opens.
            gate.pass();
            std::string wap;
            {
                std::lock_guard lock(mutex);
                std::map<std::string, std::string> f;
                for (const auto& [k, v] : req.params) f[k] = v;
                forms.push_back(f);
                // Reading with [] adds an empty "wap" if there was none. That happens after the
                // copy was stored, so the recorded form keeps exactly the fields that were sent.
                wap = f["wap"];
            }
            if (wap == "http://fail") {
                res.status = 500;
                return;
            }
            res.set_content(json{{"surl", "http://s/" + std::to_string(wap.size())}}.dump(), "application/json");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        // The port is known only once the server runs, so the host set by the base class is
        // replaced here, before any panel is made.
        setInfo(std::nullopt, {{host::kInstantAppShareHostKey, "http://127.0.0.1:" + std::to_string(port)}});
        writeFeatureFile(allThree());
        savedDevice = platform::Device::currentDevice().profile();
    }
    void TearDown() override {
        // The gate opens first. A test that stopped early may have left it closed, and a handler
        // still waiting there would keep the server from stopping.
        gate.release();
        platform::MainLoop::shared().settle(10000);
        qvtest::stopLoopback(server, thread);
        platform::Device::currentDevice().setProfile(savedDevice);
        AppSharePanelTest::TearDown();
    }
    std::vector<std::map<std::string, std::string>> received() {
        // Returns a copy made under the lock, so the caller can read it while the server thread
        // goes on adding forms.
        std::lock_guard lock(mutex);
        return forms;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    qvtest::ReplyGate gate;
    std::mutex mutex;
    std::vector<std::map<std::string, std::string>> forms;
    platform::DeviceProfile savedDevice;
};

TEST_F(AppShareShortLinkTest, PostsTheAppAndLinkAndLaterSharesUseTheShortLink) {
    const std::string href = "http://h/p?a=1&b=2";
    auto panel = QVFAppShareView::Instance();
    panel->showAppSharePanel(view, "App", "A1", "/icon.png", href, "Txt");
    // A share chosen before the reply uses the long link.
    EXPECT_EQ(panel->messageForType(1)->at("href"), href);
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));

    const auto forms = received();
    ASSERT_EQ(forms.size(), 1u);
    // Comparing the whole map also catches a field too many. The link is sent twice: plain as
    // "wap", and escaped behind "url=" as "stream".
    EXPECT_EQ(forms[0], (std::map<std::string, std::string>{{"appid", "A1"},
                                                           {"deviceid", savedDevice.identifierForVendor},
                                                           {"wap", href},
                                                           {"stream", "url=" + URLEncodedStringEx(href)}}));
    const std::string shortLink = "http://s/" + std::to_string(href.size());
    EXPECT_EQ(panel->shareHref(), shortLink);
    EXPECT_FALSE(panel->shortLinkPending());
    EXPECT_EQ(panel->messageForType(1)->at("href"), shortLink);
    EXPECT_EQ(panel->messageForType(0)->at("title"), "\"Txt\" " + shortLink);

    // No identifier: "deviceid" is empty. No link or no app id: nothing asked.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.identifierForVendor.clear(); });
    panel->showAppSharePanel(view, "App", "A2", "/icon.png", "http://h2", std::nullopt);
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    // This call lacks the app id and the next one the link. Each misses just one of the two, so
    // either alone must be enough to prevent a request.
    panel->showAppSharePanel(view, "App", std::nullopt, "/icon.png", "http://h3", std::nullopt);
    panel->showAppSharePanel(view, "App", "A2", "/icon.png", std::nullopt, "Txt");
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    const auto later = received();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].at("deviceid"), "");
    EXPECT_EQ(later[1].at("appid"), "A2");
}

TEST_F(AppShareShortLinkTest, FailedOrStaleRepliesLeaveTheLinkAlone) {
    auto panel = QVFAppShareView::Instance();
    // The handler answers this link with status 500. The long link must stay usable and the
    // pending mark must still be cleared, or the panel would seem to wait forever.
    panel->showAppSharePanel(view, "App", "A1", "/icon.png", "http://fail", std::nullopt);
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(panel->shareHref(), "http://fail");
    EXPECT_FALSE(panel->shortLinkPending());

    // The reply for an app share that another show replaced never applies.
    gate.hold();
    panel->showAppSharePanel(view, "App", "A1", "/icon.png", "http://first", std::nullopt);
    // Lets the first request get on its way before the second show replaces it, so that its reply
    // really comes too late.
    platform::MainLoop::shared().runUntilIdle();
    panel->showAppSharePanel(view, "App", "A1", "/icon.png", "http://second/x", std::nullopt);
    platform::MainLoop::shared().runUntilIdle();
    gate.release();
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(panel->shareHref(), "http://s/" + std::to_string(std::string("http://second/x").size()));

    gate.hold();
    panel->showAppSharePanel(view, "App", "A1", "/icon.png", "http://third", std::nullopt);
    platform::MainLoop::shared().runUntilIdle();
    panel->showAppSharePanel(view, "App", "A1", "/icon.png");
    gate.release();
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(panel->shareHref(), std::nullopt);
}

// Every case starts from a panel full of older data: an app share with link and text, a held
// request for its short link, and a page share on top. Anything the last show was not given must
// not be filled from those.
TEST_F(AppShareShortLinkTest, EachShowKeepsOnlyTheDataItIsGiven) {
    using Show = std::function<void(QVFAppShareView&)>;
    const struct {
        const char* name;
        Show show;
        int type;
        std::optional<std::string> href, content;
    } cases[] = {
        {"six arguments", [&](QVFAppShareView& p) { p.showAppSharePanel(view, "N", "A", "/i", "http://h", "c"); },
         QVFAppShareView::kAppShare, "http://h", "c"},
        {"four arguments", [&](QVFAppShareView& p) { p.showAppSharePanel(view, "N", "A", "/i"); },
         QVFAppShareView::kAppShare, std::nullopt, std::nullopt},
        {"system share", [&](QVFAppShareView& p) { p.showSystemShare(view, "N", "A", "/i", "http://h", "c"); },
         QVFAppShareView::kAppShare, std::nullopt, std::nullopt},
        {"page share", [&](QVFAppShareView& p) { p.showSharePanel(view, "t", "pc", "http://page"); },
         QVFAppShareView::kPageShare, "http://h", "pc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVFAppShareView::resetForTesting();
        auto panel = QVFAppShareView::Instance();
        // An earlier app share with its own link, text and a short link on its way.
        gate.hold();
        panel->showAppSharePanel(view, "Old", "OLD", "/old", "http://h", "old text");
        platform::MainLoop::shared().runUntilIdle();
        // Turns the current type to page share, so the check at the end proves that the last show
        // set the type itself.
        panel->showSharePanel(view, "t", "page text", "http://page");
        ASSERT_EQ(panel->curShareType(), QVFAppShareView::kPageShare);
        c.show(*panel);
        gate.release();
        EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
        EXPECT_EQ(panel->curShareType(), c.type);
        if (c.type == QVFAppShareView::kAppShare) {
            // Only a six-argument show with an app id and link asks again.
            const bool asks = std::string(c.name) == "six arguments";
            EXPECT_EQ(panel->shareHref(), asks ? std::optional<std::string>("http://s/8") : c.href);
            EXPECT_EQ(panel->shareContent(), c.content);
        } else {
            // A page share leaves the app share's short link to arrive.
            EXPECT_EQ(panel->shareHref(), "http://s/8");
            // Text and link behave differently: the page's text replaces the app's in the same
            // place, while the app's link stays and becomes the short one.
            EXPECT_EQ(panel->shareContent(), c.content);
        }
    }
}

}  // namespace

}  // namespace app_share_panel_tests
