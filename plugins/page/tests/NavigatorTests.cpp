/*
 * Tests PGNavigator by calling its page methods by name and checking the returned SyncResult, the
 * recorded callbacks and the state left in the application. Much of that state is process-wide (UI
 * state, device, cookies, opened URLs, the loopback server), so the fixture resets it around each
 * test. Tests set the state first, call the method, and run or advance the main loop where an
 * answer or effect comes later. Table-driven tests put one input and its expected answer in each
 * row.
 */
#include <fstream>

#include <httplib.h>

#include "host/SLVAppEnvironment.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/CookieStore.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/page/PGNavigator.hpp"
#include "plugins/page/tests/PageServicesFixture.hpp"

namespace navigator_tests {

using nlohmann::json;

namespace {

class NavigatorTest : public qvtest::PageServicesTest {
protected:
    // The base set-up comes first because it provides root, ctx and frame. The singletons are
    // reset here as well as in TearDown, so a test does not depend on what ran before it.
    void SetUp() override {
        PageServicesTest::SetUp();
        SLVCoreUIState::shared().reset();
        SLVAppEnvironment::resetForTesting();
        PTDeviceInfo::setDeviceTypeOverride(std::nullopt);
        platform::Device::currentDevice().reset();
        platform::CookieStore::shared().reset();
        platform::Applications::shared().reset();
        // Points the main bundle into the test's own directory, where the signature test can write
        // a profile.
        platform::Bundle::mainBundle().setPath(root / "bundle");
        std::filesystem::create_directories(root / "bundle");
        platform::Bundle::mainBundle().setInfoDictionary(json::object());
        SLVLocalServer::shared().setPort(0);  // shortcuts start the loopback server
        nav = make<PGNavigator>("PGNavigator");
    }
    // Stops the server before the default port is put back, and leaves the base fixture for last,
    // since the steps here undo what was built on top of it.
    void TearDown() override {
        SLVLocalServer::shared().stop();
        SLVLocalServer::shared().setPort(SLVLocalServer::kDefaultPort);
        SLVCoreUIState::shared().reset();
        SLVAppEnvironment::resetForTesting();
        PTDeviceInfo::setDeviceTypeOverride(std::nullopt);
        platform::CookieStore::shared().reset();
        platform::Applications::shared().reset();
        PageServicesTest::TearDown();
    }
    // The environment belongs to the context, so settings made here are the ones the plugin reads
    // through the same context.
    SLVAppEnvironment& env() { return SLVAppEnvironment::of(*ctx); }
    std::shared_ptr<PGNavigator> nav;
};

TEST_F(NavigatorTest, SafeAreaInsets) {
    using Insets = SLVCore::EdgeInsets;
    // Values run top, left, bottom, right. The landscape set is the notched device turned: 47
    // moves from the top to both sides and the bottom shrinks from 34 to 21.
    const Insets notch{47, 0, 34, 0}, notchLandscape{0, 47, 21, 47}, flat{20, 0, 0, 0};
    struct Case {
        const char* name;
        long long orientation;
        Insets window;
        int statusBarMode;
        bool fullScreen;
        // In the rows below, 0 leaves an edge's inset in place and 2 switches it off.
        int topSetting, bottomSetting;
        bool padTitle;
        std::vector<double> expected;  // top, left, bottom, right, deviceTop, deviceLeft, deviceBottom, deviceRight
    };
    // The first four expected values are what the page should keep clear, the last four what the
    // device reports. With the bottom off, 34 becomes 0 but deviceBottom stays 34. With the top
    // off in mode 2, 47 becomes 0 unless full screen is on. In landscape a pad title raises a top
    // of 0 to 20, while a flat phone's 20 drops to 0 in both halves. Orientation 0 gives zeros
    // throughout.
    const std::vector<Case> cases = {
        {"portrait flat", 1, flat, 0, false, 0, 0, false, {20, 0, 0, 0, 20, 0, 0, 0}},
        {"portrait notch", 1, notch, 0, false, 0, 0, false, {47, 0, 34, 0, 47, 0, 34, 0}},
        {"portrait notch bottom off", 2, notch, 0, false, 0, 2, false, {47, 0, 0, 0, 47, 0, 34, 0}},
        {"immersed top off", 1, notch, 2, false, 2, 0, false, {0, 0, 34, 0, 47, 0, 34, 0}},
        {"immersed top on", 1, notch, 2, false, 0, 0, false, {47, 0, 34, 0, 47, 0, 34, 0}},
        {"immersed full screen", 1, notch, 2, true, 2, 0, false, {47, 0, 34, 0, 47, 0, 34, 0}},
        {"landscape notch", 3, notchLandscape, 0, false, 0, 0, false, {0, 47, 21, 47, 0, 47, 21, 47}},
        {"landscape notch pad title", 4, notchLandscape, 0, false, 0, 0, true, {20, 47, 21, 47, 0, 47, 21, 47}},
        {"landscape pad title top off", 4, notchLandscape, 0, false, 2, 0, true, {0, 47, 21, 47, 0, 47, 21, 47}},
        {"landscape flat pad title", 3, flat, 0, false, 0, 0, true, {20, 0, 0, 0, 20, 0, 0, 0}},
        {"landscape flat", 3, flat, 0, false, 0, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"unknown orientation", 0, notch, 0, false, 0, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UIApplication::shared().setStatusBarOrientation(c.orientation);
        env().statusBarMode = c.statusBarMode;
        // The setting array is indexed like the insets: 0 is the top and 2 the bottom.
        env().safeArea[0] = c.topSetting;
        env().safeArea[2] = c.bottomSetting;
        SLVCoreUIState::shared().setFullScreen(c.fullScreen);
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) {
            p.idiom = c.padTitle ? platform::UserInterfaceIdiom::pad : platform::UserInterfaceIdiom::phone;
            p.safeAreaInsets = {c.window.top, c.window.left, c.window.bottom, c.window.right};
        });
        // padTitle drives both the pad idiom and this frame flag, so the rows cover the two
        // together and not either one alone.
        frame->isTitleNViewAppendStatusbarHeight = c.padTitle;
        auto r = call(*nav, "getSafeAreaInsets");
        ASSERT_EQ(r.kind(), SyncResult::Kind::JSON);
        const char* keys[] = {"top", "left", "bottom", "right", "deviceTop", "deviceLeft", "deviceBottom", "deviceRight"};
        // Exact comparison of doubles works here because the expected values are small whole
        // numbers.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(r.value()[keys[i]].get<double>(), c.expected[i]) << keys[i];
    }
}

TEST_F(NavigatorTest, StatusBarStyleNames) {
    struct Case {
        json arg;
        long long expected;
    };
    // Names match regardless of case and surrounding white space: " uistatusbarstyledefault " and
    // "dark\n" both give 0, and "LIGHT" gives 1.
    const std::vector<Case> cases = {
        {" uistatusbarstyledefault ", 0}, {"UIStatusBarStyleBlackOpaque", 1}, {"LIGHT", 1},
        {"UIStatusBarStyleBlackTranslucent", 1}, {"dark\n", 0},
    };
    for (const auto& c : cases) {
        // Starts from the opposite style, so a call that changed nothing would fail the checks
        // below.
        SLVCoreUIState::shared().setStatusBarStyle(c.expected == 0 ? 1 : 0);
        call(*nav, "setStatusBarStyle", {c.arg});
        EXPECT_EQ(SLVCoreUIState::shared().getStatusBarStyle(), c.expected) << c.arg;
        EXPECT_EQ(env().statusBarStyle, c.expected);
        EXPECT_EQ(call(*nav, "getStatusBarStyle"), SyncResult::ofString(c.expected ? "light" : "dark"));
    }
    // An unknown name changes nothing but still pushes the engine's style to the application.
    SLVCoreUIState::shared().setStatusBarStyle(1);
    // Engine and application are made to disagree (1 and 0), which makes the push visible.
    env().statusBarStyle = 0;
    call(*nav, "setStatusBarStyle", {"purple"});
    EXPECT_EQ(SLVCoreUIState::shared().getStatusBarStyle(), 1);
    EXPECT_EQ(env().statusBarStyle, 1);
    // While the core window shows its own bar nothing happens.
    SLVCoreUIState::shared().hasCoreWindow = true;
    // The style is still 1 from above, so asking for dark would show as 0 if the call got through.
    SLVCoreUIState::shared().coreWindowBarVisible = true;
    call(*nav, "setStatusBarStyle", {"dark"});
    EXPECT_EQ(SLVCoreUIState::shared().getStatusBarStyle(), 1);
}

TEST_F(NavigatorTest, OrientationAnglesAndStatusBarHeight) {
    // Orientations 1 to 4 map to 0, 180, 90 and -90 degrees; values outside that range, such as 0
    // and 9, answer 0.
    const std::vector<std::pair<long long, long long>> angles = {{1, 0}, {2, 180}, {3, 90}, {4, -90}, {0, 0}, {9, 0}};
    for (auto [orientation, degrees] : angles) {
        platform::UIApplication::shared().setStatusBarOrientation(orientation);
        EXPECT_EQ(call(*nav, "getOrientation"), SyncResult::ofInt(degrees)) << orientation;
    }
    // Each row is device type, root view top inset, expected height. With no inset, types 16, 20
    // and 30 give 44, while 15 and 31, just outside, give 20. With an inset the answer follows it
    // and loses the fraction: 24.9 gives 24.
    const std::vector<std::tuple<int, double, long long>> heights = {
        {20, 0, 44}, {16, 0, 44}, {30, 0, 44}, {15, 0, 20}, {31, 0, 20}, {1, 24.9, 24}};
    for (auto [type, top, expected] : heights) {
        PTDeviceInfo::setDeviceTypeOverride(type);
        SLVCoreUIState::shared().rootViewEdgeInsets.top = top;
        EXPECT_EQ(call(*nav, "getStatusbarHeight"), SyncResult::ofInt(expected)) << type;
    }
}

// Has the shape of a runtime method: receiver and selector in, C string out. It must agree with
// the encoding it is registered under.
const char* permissionAuthorized(platform::Object*, const char*) { return "authorized"; }

TEST_F(NavigatorTest, PermissionsByClassName) {
    // A recognised name whose class is not registered answers "unknown"; a name outside the
    // recognised set answers "unsupported". NOTIFITION is the recognised spelling here, and
    // NOTIFICATION is not. A number in place of a name is also "unsupported".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"camera", "unknown"},       {"NOTIFITION", "unknown"}, {"record", "unknown"},
        {"NOTIFICATION", "unsupported"}, {"", "unsupported"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(call(*nav, "checkPermission", {name}), SyncResult::ofString(expected)) << name;
    EXPECT_EQ(call(*nav, "checkPermission", {5}), SyncResult::ofString("unsupported"));

    // A class that is present answers through its class method.
    auto& rt = platform::ObjectRuntime::shared();
    // Remembers the runtime's state so the class added below can be taken out again; left
    // registered, it would change the camera answer for later tests.
    const auto mark = rt.mark();
    auto* cls = rt.registerClass("PGCamera", "NSObject");
    // The encoding reads: returns a C string, 16 bytes of arguments, receiver at offset 0,
    // selector at offset 8.
    rt.addMethod(cls, "authorizationStatusForVideoType", "*16@0:8", reinterpret_cast<void*>(&permissionAuthorized),
                 true);
    EXPECT_EQ(call(*nav, "checkPermission", {"Camera"}), SyncResult::ofString("authorized"));
    rt.rollback(mark);

    // Runs after the rollback, so the request is made with no PGCamera class present.
    call(*nav, "requestPermission", {"CAMERA", "cb"});
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].payload, json({{"result", "unsupported"}}));
}

TEST_F(NavigatorTest, CookiesSetGetAndRemove) {
    // Without a Domain this cookie stays with shop.example.com, and without Max-Age or Expires it
    // lasts only for the session. Path=/ makes it apply to the whole site and not just to /cart.
    call(*nav, "setCookie", {"https://shop.example.com/cart", "sid=abc; Path=/; Secure"});
    // The Domain extends this one to every host under example.com, and Max-Age makes it outlive
    // the session.
    call(*nav, "setCookie", {"https://shop.example.com/", "lang=en; Domain=example.com; Max-Age=3600"});
    // Refused, because the host setting the cookie is not within other.org.
    call(*nav, "setCookie", {"https://shop.example.com/", "bad=1; Domain=other.org"});
    call(*nav, "setCookie", {"https://shop.example.com/", "all=1; Domain=.com"});  // every .com site
    call(*nav, "setCookie", {"not a url", "x=1"});
    // An address matches itself only: no cookie for every address ending alike.
    call(*nav, "setCookie", {"http://127.0.0.1/", "ip=1; Domain=0.0.1"});
    // An address may still name itself as the Domain, and the cookie is then kept for it.
    call(*nav, "setCookie", {"http://10.0.0.1/", "own=1; Domain=10.0.0.1"});
    EXPECT_EQ(call(*nav, "getCookie", {"http://127.0.0.1/"}), SyncResult::ofNull());
    EXPECT_EQ(call(*nav, "getCookie", {"http://10.0.0.1/"}), SyncResult::ofText("own=1"));
    EXPECT_EQ(call(*nav, "getCookie", {"https://shop.example.com/cart"}), SyncResult::ofText("sid=abc; lang=en"));
    EXPECT_EQ(call(*nav, "getCookie", {"http://shop.example.com/"}), SyncResult::ofText("lang=en"));  // not secure
    EXPECT_EQ(call(*nav, "getCookie", {"https://www.example.com/"}), SyncResult::ofText("lang=en"));
    EXPECT_EQ(call(*nav, "getCookie", {"https://other.org/"}), SyncResult::ofNull());
    EXPECT_EQ(call(*nav, "getCookie", {"https://other.com/"}), SyncResult::ofNull());
    EXPECT_EQ(call(*nav, "getCookie", {"no url"}), SyncResult::ofNull());
    EXPECT_EQ(call(*nav, "getCookie", {7}), SyncResult::ofNull());

    // sid has no expiry and goes; lang has its Max-Age and stays.
    call(*nav, "removeSessionCookie");
    EXPECT_EQ(call(*nav, "getCookie", {"https://shop.example.com/"}), SyncResult::ofText("lang=en"));
    // Expired by the clock, and removed by a Max-Age of 0.
    platform::CookieStore::shared().setClock([] { return 4e9; });
    EXPECT_EQ(call(*nav, "getCookie", {"https://shop.example.com/"}), SyncResult::ofNull());
    platform::CookieStore::shared().setClock(nullptr);
    // The Domain has to be repeated, since a cookie is identified by domain and path as well as
    // name; without it this would address a different cookie.
    call(*nav, "setCookie", {"https://shop.example.com/", "lang=; Domain=example.com; Max-Age=0"});
    EXPECT_EQ(call(*nav, "getCookie", {"https://shop.example.com/"}), SyncResult::ofNull());

    // One header text carries two cookies separated by a comma, yet the comma inside "Wed, 21 Oct"
    // belongs to the date. A plain split at commas would break the expiry.
    call(*nav, "setCookie", {"https://a.example.com/", "k=1, j=2; Expires=Wed, 21 Oct 2099 07:28:00 GMT"});
    EXPECT_EQ(call(*nav, "getCookie", {"https://a.example.com/"}), SyncResult::ofText("k=1; j=2"));
    call(*nav, "removeCookie", {"https://a.example.com/"});
    EXPECT_EQ(call(*nav, "getCookie", {"https://a.example.com/"}), SyncResult::ofNull());
    call(*nav, "setCookie", {"https://a.example.com/", "k=1"});
    call(*nav, "removeAllCookie");
    EXPECT_TRUE(platform::CookieStore::shared().cookies().empty());
}

// Text that cannot be decoded becomes empty, which json::parse rejects with an exception, so the
// test fails instead of comparing garbage.
std::string percentDecode(const std::string& s) { return platform::percentDecode(s).value_or(""); }

TEST_F(NavigatorTest, ShortcutRequestIsAnEscapedLoopbackURL) {
    ctx->appInfo().appID = "app.test";
    // The name holds quotes, a space, a percent sign and the characters with a meaning in URLs, so
    // one that slips through unescaped is caught.
    const json options = {{"name", "A&B = \"x\"/?#[]!*'();:@+$, %"}, {"extra", 1}};
    const std::string url = PGNavigator::shortcutURL(json(options));
    // While the server is not running the address names port 13131, even though the fixture set
    // the port to 0. Once it runs, the address follows the bound port.
    const std::string prefix = "http://127.0.0.1:13131/mKsHotCut.html?";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    const std::string query = url.substr(prefix.size());
    // = and & must be escaped too, because the whole JSON text travels as a single query and not
    // as key and value pairs.
    EXPECT_EQ(query.find_first_of("!*'();:@&=+$,/?#[] \n\""), std::string::npos) << query;
    EXPECT_EQ(json::parse(percentDecode(query)), options);

    // The browser opens the loopback page; the page is still told "not sure".
    call(*nav, "createShortcut", {options, "cb"});
    // The answer and the opened URL are checked only once the main loop has no work left.
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].payload, json({{"result", "unknown"}, {"sure", false}}));
    ASSERT_TRUE(SLVLocalServer::shared().isRunning());
    // The opened address names the port the server took (any free one here).
    const std::string served = "http://127.0.0.1:" + std::to_string(SLVLocalServer::shared().boundPort());
    auto opened = platform::Applications::shared().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(opened[0].url.rfind(served + "/mKsHotCut.html?", 0), 0u) << opened[0].url;
    EXPECT_EQ(PGNavigator::shortcutURL(options).rfind(served + "/mKsHotCut.html?", 0), 0u);
    auto sent = json::parse(percentDecode(opened[0].url.substr((served + "/mKsHotCut.html?").size())));
    EXPECT_EQ(sent["appid"], "app.test");
    EXPECT_EQ(sent["name"], options["name"]);
    // The loopback server answers the opened URL with the shortcut page.
    httplib::Client client("127.0.0.1", SLVLocalServer::shared().boundPort());
    // The opened URL is already escaped, so the client must send it exactly as it stands.
    client.set_url_encode(false);
    // Cutting off the scheme, host and port leaves the path and query; the client already has the
    // rest.
    auto page = client.Get(opened[0].url.substr(served.size()).c_str());
    // The result is empty when the connection fails, so it has to be checked before it is
    // dereferenced.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("data-appid=\"app.test\""), std::string::npos) << page->body;

    // Without a callback id nothing is answered.
    clearCallbacks();
    call(*nav, "createShortcut", {options});
    EXPECT_TRUE(callbacks().empty());
}

TEST_F(NavigatorTest, ShortcutOfAStreamedApplication) {
    ctx->isFerryApp = true;
    ctx->appInfo().name = "Ferry";
    env().workRootPath = "/apps/ferry";
    env().isTestVersion = true;
    // Starts with shortcuts disallowed, to show that the call then neither answers nor opens
    // anything; the same call is let through further down.
    SLVCoreUIState::shared().isCanCreateShortCut = false;
    call(*nav, "createShortcut", {json::object(), "cb"});
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(callbacks().empty());  // the engine can't make shortcuts now: no answer at all
    EXPECT_TRUE(platform::Applications::shared().openedURLs().empty());

    SLVCoreUIState::shared().isCanCreateShortCut = true;
    call(*nav, "createShortcut", {{{"icon", "mine.png"}}, "cb"});
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(callbacks().size(), 1u);
    auto opened = platform::Applications::shared().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    const auto query = opened[0].url.find('?');
    // Must stop the test here: npos + 1 wraps round to 0, and the whole URL would be parsed as
    // JSON.
    ASSERT_NE(query, std::string::npos);
    auto sent = json::parse(percentDecode(opened[0].url.substr(query + 1)));
    // The page gave only the icon. The name comes from the application's info, and appid, stream
    // and testver are added beside it. The whole object is compared, so an extra key would fail as
    // well.
    EXPECT_EQ(sent, json({{"appid", "app.test"}, {"stream", true}, {"name", "Ferry"}, {"icon", "mine.png"},
                          {"testver", true}}));
    EXPECT_TRUE(SLVCoreUIState::shared().isCreateShortCut);
    EXPECT_TRUE(SLVLocalServer::shared().isRunning());
}

TEST_F(NavigatorTest, SignatureFromProvisioningProfileOrBundleIdentifier) {
    auto md5 = [](const std::string& s) { return platform::crypto::hexLower(platform::crypto::md5(s)); };
    // No profile exists yet, so the signature is the MD5 of the bundle identifier in lowercase
    // hex.
    platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.app"}});
    EXPECT_EQ(call(*nav, "getSignature"), SyncResult::ofString(md5("com.example.app")));

    const auto profile = root / "bundle" / "embedded.mobileprovision";
    // The text up to the first dot is dropped before hashing: ABCDE12345.com.example.app becomes
    // com.example.app, with either kind of line ending. Nothing after the dot, an unclosed string,
    // a missing value or a missing key gives empty text, not the hash of an empty string. The
    // bundle identifier is still set, so a profile that is present but unusable does not fall back
    // to it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<key>application-identifier</key>\r\n\t<string>ABCDE12345.com.example.app</string>\r\n", md5("com.example.app")},
        {"<key>application-identifier</key>\n<string>ABCDE12345.</string>\n", ""},
        {"<key>application-identifier</key>\n<string>ABCDE12345.x\n", ""},
        {"<key>application-identifier</key>", ""},
        {"<key>team</key>\n<string>T</string>\n", ""},
    };
    for (const auto& [text, expected] : cases) {
        // Each round overwrites the previous profile. Binary mode keeps \r\n as written, and the
        // temporary stream closes at the end of the statement, so the file is complete before it
        // is read.
        std::ofstream(profile, std::ios::binary) << "<plist>\n" << text;
        EXPECT_EQ(call(*nav, "getSignature"), SyncResult::ofString(expected)) << text;
    }
}

TEST_F(NavigatorTest, FullScreenAndRawTextAnswers) {
    // The text "true" does not count as a true value and raises no event; the number 1 does.
    call(*nav, "setFullscreen", {"true"});
    EXPECT_TRUE(SLVCore::Instance().sysEvents().empty());
    call(*nav, "setFullscreen", {1});
    EXPECT_EQ(call(*nav, "isFullScreen"), SyncResult::ofBool(true));
    ASSERT_EQ(SLVCore::Instance().sysEvents().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().sysEvents()[0].code, 13);
    EXPECT_EQ(SLVCore::Instance().sysEvents()[0].object, 1);
    EXPECT_FALSE(SLVCore::Instance().sysEvents()[0].classMethod);

    // Answers such as this one use ofText with the words true and false, unlike isFullScreen,
    // which answers ofBool. The kind is part of the comparison, so the two cannot be swapped.
    EXPECT_EQ(call(*nav, "isBackground"), SyncResult::ofText("false"));
    env().appStatus = 2;
    EXPECT_EQ(call(*nav, "isBackground"), SyncResult::ofText("true"));

    EXPECT_EQ(call(*nav, "hasSplashscreen"), SyncResult::ofText("true"));
    // The splash screen goes later, not within the call: it is still reported straight afterwards
    // and is gone once the loop's clock has moved on by 100.
    call(*nav, "closeSplashscreen");
    EXPECT_EQ(call(*nav, "hasSplashscreen"), SyncResult::ofText("true"));
    platform::MainLoop::shared().advance(100);
    EXPECT_EQ(call(*nav, "hasSplashscreen"), SyncResult::ofText("false"));

    EXPECT_EQ(call(*nav, "getUserAgent"), SyncResult::ofText(""));
    // The second argument is the text "false" and switches userAgentCheck off; leaving it out, as
    // in the later call, switches it on again.
    EXPECT_EQ(call(*nav, "setUserAgent", {"Agent/1", "false"}), SyncResult::ofNull());
    EXPECT_EQ(call(*nav, "getUserAgent"), SyncResult::ofText("Agent/1"));
    EXPECT_FALSE(env().userAgentCheck);
    call(*nav, "setUserAgent", {"Agent/2"});
    EXPECT_TRUE(env().userAgentCheck);

    call(*nav, "setStatusBarBackground", {"#FF8000"});
    // The colour is read back in lowercase, whatever case the page used.
    EXPECT_EQ(call(*nav, "getStatusBarBackground"), SyncResult::ofString("#ff8000"));
    EXPECT_EQ(call(*nav, "isSimulator"), SyncResult::ofBool(false));
}

TEST_F(NavigatorTest, ClosingAnotherWindowLeavesThisPagesNavigatorWorking) {
    // pageA is the plugin of the fixture's own frame and pageB that of a second window, so one can
    // be closed while the other is still in use.
    auto [pageA, windowB, pageB] = hostedOnTwoPages<PGNavigator>("Navigator", "PGNavigator");
    ASSERT_TRUE(pageA && pageB);
    call(*pageA, "setUserAgent", {"Agent/A"});
    call(*pageA, "setStatusBarBackground", {"#112233"});
    // Mode 2 is the one isImmersedStatusbar reports as true; it is set before the close to show
    // that the plugin still reaches the environment afterwards.
    env().statusBarMode = 2;

    ctx->appWindow().closeFrame(windowB);
    EXPECT_EQ(call(*pageA, "getUserAgent"), SyncResult::ofText("Agent/A"));
    EXPECT_EQ(call(*pageA, "getStatusBarBackground"), SyncResult::ofString("#112233"));
    EXPECT_EQ(call(*pageA, "isImmersedStatusbar"), SyncResult::ofBool(true));

    // Its own page's close ends its ties to the application.
    ctx->appWindow().closeFrame(frame);
    // The test's shared_ptr keeps the plugin object alive after its frame has closed, so the
    // dropped context can still be observed.
    EXPECT_EQ(pageA->appContext(), nullptr);
}

// A style forced on the key window (1 light, 2 dark) wins over the user's;
// unspecified (0) leaves the user's.
TEST_F(NavigatorTest, UiStyleReadsTheKeyWindowOverrideBeforeTheUsersStyle) {
    auto window = std::make_shared<platform::UIWindow>(platform::CGRectMake(0, 0, 10, 10));
    // The override is read from the key window, so the window has to become key before it has any
    // effect.
    window->makeKeyAndVisible();
    struct Case {
        long long forced;
        int user;
        const char* expected;
    };
    // The forced and user styles differ in the first three rows, which shows which of them was
    // used: {0, 2} is dark from the user, {1, 2} light from the window. A forced 7 with a user
    // style of 1 answers light, so an unlisted value is not taken for dark.
    for (const Case c : {Case{0, 2, "dark"}, Case{1, 2, "light"}, Case{2, 1, "dark"}, Case{7, 1, "light"}}) {
        window->overrideUserInterfaceStyle = c.forced;
        SLVCoreUIState::shared().userInterfaceStyle = c.user;
        EXPECT_EQ(call(*nav, "getUiStyle"), SyncResult::ofString(c.expected)) << c.forced << " " << c.user;
    }
}

}  // namespace

}  // namespace navigator_tests
