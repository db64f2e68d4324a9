/*
 * Answers a page's questions about the application around it and applies the settings a page may
 * change. registerClass binds the script names to the methods; most getters return their value at
 * once, while the setters change state and stay silent. Little is kept in the plugin itself:
 * device-wide state sits in SLVCoreUIState and SLVCore, and per-application state in the
 * SLVAppEnvironment reached through appContext(). That context can be null, so the methods that
 * use it carry a fallback answer or do nothing. The methods that change the status bar, full
 * screen or splash screen must run on the main thread.
 */
#include "plugins/page/PGNavigator.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTDeviceOSInfo.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVLocalServer.hpp"
#include "host/SLVLog.hpp"
#include "host/SLVStrings.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/AsciiText.hpp"
#include "platform/CookieStore.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/UIApplication.hpp"

namespace PH = PGPluginParamHelper;
using nlohmann::json;

namespace {

// Both ends are included: 16 and 30 count as notched, 15 and 31 do not. getStatusbarHeight and
// hasNotchInScreen both rely on this range, so a change moves both answers.
bool isNotchedDeviceType(int type) { return type >= 16 && type <= 30; }

// Index of the permission table for a state text.
int permissionIndex(const std::string& state) {
    // The numbers are positions in the texts array of checkPermission, so the two must keep the
    // same order. Any text that matches none of the three states falls to 3.
    if (state == g_slv_string_authorized) return 0;
    if (state == g_slv_string_denied) return 1;
    if (state == g_slv_string_notDetermined) return 2;
    return 3;
}

// Asks a plugin class, found by name, for a permission state through a class
// method returning a C string. A missing class or method is "unknown".
int permissionFromClass(const std::string& className, const std::string& selector) {
    auto& rt = platform::ObjectRuntime::shared();
    const platform::ClassInfo* cls = rt.classFromString(className);
    if (!cls) return 3;
    const platform::MethodInfo* method = rt.findMethod(cls, selector, true);
    // A type encoding starts with the return type, and '*' stands for a C string. Checking it
    // first keeps the cast below from being applied to a method that returns something else.
    if (!method || !method->imp || method->types.empty() || method->types[0] != '*') return 3;
    auto fn = reinterpret_cast<const char* (*)(platform::Object*, const char*)>(method->imp);
    // Called as a class method, with null in place of a receiver and the selector's name as the
    // second argument. A null state counts as unknown.
    const char* state = fn(nullptr, selector.c_str());
    return state ? permissionIndex(state) : 3;
}

// Prefers the first application the manager reports and falls back to the plugin's own context, so
// the result is null only when both are missing.
std::shared_ptr<SLVCoreAppContext> activeApp(const PGPlugin& p) {
    if (auto app = SLVCore::Instance().appManager().getFirstApp()) return app;
    return p.appContext();
}

}  // namespace

// createShortcut and requestPermission stand among the setters without PGAnswer::Nothing because
// they can answer through a callback. Keep that difference when adding an entry: the mark has to
// agree with what the method does.
void PGNavigator::registerClass() {
    PGMethodTable<PGNavigator> t;
    t.def("getSafeAreaInsets", &PGNavigator::getSafeAreaInsets)
        .def("getCookie", &PGNavigator::getCookie)
        .def("isBackground", &PGNavigator::isBackground)
        .def("hasSplashscreen", &PGNavigator::hasSplashscreen)
        .def("getStatusBarStyle", &PGNavigator::getStatusBarStyle)
        .def("getUiStyle", &PGNavigator::getUiStyle)
        .def("getStatusBarBackground", &PGNavigator::getStatusBarBackground)
        .def("getStatusbarHeight", &PGNavigator::getStatusbarHeight)
        .def("isImmersedStatusbar", &PGNavigator::isImmersedStatusbar)
        .def("hasNotchInScreen", &PGNavigator::hasNotchInScreen)
        .def("setUserAgent", &PGNavigator::setUserAgent)
        .def("getUserAgent", &PGNavigator::getUserAgent)
        .def("isFullScreen", &PGNavigator::isFullScreen)
        .def("checkPermission", &PGNavigator::checkPermission)
        .def("getOrientation", &PGNavigator::getOrientation)
        .def("getSignature", &PGNavigator::getSignature)
        .def("isRoot", &PGNavigator::isRoot)
        .def("isSimulator", &PGNavigator::isSimulator)
        // Setters that take no callback.
        .def("setCookie", &PGNavigator::setCookie, PGAnswer::Nothing)
        .def("removeCookie", &PGNavigator::removeCookie, PGAnswer::Nothing)
        .def("removeSessionCookie", &PGNavigator::removeSessionCookie, PGAnswer::Nothing)
        .def("removeAllCookie", &PGNavigator::removeAllCookie, PGAnswer::Nothing)
        .def("createShortcut", &PGNavigator::createShortcut)
        .def("closeSplashscreen", &PGNavigator::closeSplashscreen, PGAnswer::Nothing)
        .def("setFullscreen", &PGNavigator::setFullscreen, PGAnswer::Nothing)
        .def("setStatusBarStyle", &PGNavigator::setStatusBarStyle, PGAnswer::Nothing)
        .def("setStatusBarBackground", &PGNavigator::setStatusBarBackground, PGAnswer::Nothing)
        .def("requestPermission", &PGNavigator::requestPermission);
    host::registerPlugin<PGNavigator>("PGNavigator", std::move(t));
}

// The host tells every plugin of every frame that closes; only this plugin's
// own page going away ends its ties to the page.
void PGNavigator::onOwnFrameWillClose() {
    initWithWebView(nullptr, nullptr);
}

// ---- safe area

SyncResult PGNavigator::getSafeAreaInsets(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    auto& core = SLVCore::Instance();
    // The refresh comes before the read on the next line, so that w holds the insets as of this
    // call.
    core.updateSafeArea();
    const auto w = core.windowSafeAreaInsets();
    // Both conditions are needed. With system version 10, or with a bottom inset of 0, the
    // window's insets are ignored and only the fixed values below apply.
    const bool notched = PTDeviceOSInfo::systemMajorVersion() >= 11 && w.bottom > 0;
    auto app = activeApp(*this);
    // A default environment stands in when there is no application, which spares the code below
    // its null checks. It is declared at this level because env may refer to it until the method
    // ends.
    SLVAppEnvironment none;
    const SLVAppEnvironment& env = app ? SLVAppEnvironment::of(*app) : none;
    // The entries run top, left, bottom, right, and the value 2 switches off the inset of that
    // side. This affects the first four answers only; the device values ignore it.
    const bool topOff = env.safeArea[0] == 2, leftOff = env.safeArea[1] == 2, bottomOff = env.safeArea[2] == 2,
               rightOff = env.safeArea[3] == 2;
    auto frame = JSFrameContext();
    const bool padTitle = platform::Device::currentDevice().profile().idiom == platform::UserInterfaceIdiom::pad &&
                          frame && frame->isTitleNViewAppendStatusbarHeight;
    const long long orientation = platform::UIApplication::shared().statusBarOrientation();

    double top = 0, left = 0, bottom = 0, right = 0;
    double dTop = 0, dLeft = 0, dBottom = 0, dRight = 0;
    // Orientations 1 and 2 are the upright ones, 3 and 4 the sideways ones. Any other value leaves
    // all eight numbers at 0.
    if (orientation == 1 || orientation == 2) {
        top = 20;
        if (notched) {
            // The upright top inset drops to 0 only with status bar mode 2, outside full screen
            // and with the top switched off. With w.top at 47 that case gives top 0 and deviceTop
            // 47; every other notched case gives 47 for both.
            if (env.statusBarMode == 2 && !SLVCoreUIState::shared().isFullScreen()) top = topOff ? 0 : w.top;
            else top = w.top;
        }
        bottom = notched && !bottomOff ? w.bottom : 0;
        if (notched) dTop = w.top, dLeft = w.left, dBottom = w.bottom, dRight = w.right;
        else dTop = 20;
    } else if (orientation == 3 || orientation == 4) {
        // Sideways, the top inset exists only for a pad whose window adds the status bar height to
        // its title bar, and switching the top off wins over that: such a pad gives 20, the same
        // pad with topOff gives 0, and a phone gives 0.
        top = topOff ? 0 : (padTitle ? 20 : 0);
        left = notched && !leftOff ? w.left : 0;
        right = notched && !rightOff ? w.right : 0;
        bottom = notched && !bottomOff ? w.bottom : 0;
        if (notched) {
            dTop = padTitle ? w.top : 0;
            dLeft = w.left, dBottom = w.bottom, dRight = w.right;
        } else if (padTitle) {
            dTop = 20;
        }
    }
    // The round trip through float cuts each value to single precision, so whole points such as 20
    // or 34 pass unchanged while 0.1 leaves as roughly 0.100000001.
    auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    return resultWithJSON(json{{"top", f(top)},
                               {"left", f(left)},
                               {"bottom", f(bottom)},
                               {"right", f(right)},
                               {"deviceTop", f(dTop)},
                               {"deviceLeft", f(dLeft)},
                               {"deviceBottom", f(dBottom)},
                               {"deviceRight", f(dRight)}});
}

// ---- cookies

SyncResult PGNavigator::getCookie(const PGMethod& m) {
    auto url = PH::getString(m.arguments, 0);
    // A missing or unreadable URL gives null, and so does a URL without cookies further down, so
    // the page cannot tell these cases apart.
    if (!url || !platform::CookieURL::parse(*url)) return resultWithNull();
    auto text = platform::CookieStore::shared().cookieHeaderForURL(*url);
    if (text.empty()) return resultWithNull();
    return resultWithText(text);
}

void PGNavigator::setCookie(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto url = PH::getString(m.arguments, 0);
    auto cookie = PH::getString(m.arguments, 1);
    if (!url || !cookie || !platform::CookieURL::parse(*url)) return;
    auto& store = platform::CookieStore::shared();
    // The text is read against the URL first, and the cookies that come out are then stored for
    // that same URL.
    store.setCookies(store.cookiesWithSetCookieText(*cookie, *url), *url);
}

void PGNavigator::removeCookie(const PGMethod& m) {
    auto url = PH::getString(m.arguments, 0);
    if (!url) return;
    platform::CookieStore::shared().removeCookiesForURL(*url);
}

void PGNavigator::removeSessionCookie(const PGMethod&) { platform::CookieStore::shared().removeSessionCookies(); }

void PGNavigator::removeAllCookie(const PGMethod&) { platform::CookieStore::shared().removeAll(); }

// ---- application state

SyncResult PGNavigator::isBackground(const PGMethod&) {
    auto ctx = appContext();
    // The answer is the text "true" or "false" and not a boolean, unlike isFullScreen. Without a
    // context the application counts as being in the foreground.
    return resultWithText(ctx && SLVAppEnvironment::of(*ctx).appStatus == 2 ? "true" : "false");
}

SyncResult PGNavigator::hasSplashscreen(const PGMethod&) {
    auto ctx = appContext();
    // Only a recorded close gives "false"; without a context the splash screen counts as still
    // showing.
    return resultWithText(ctx && SLVAppEnvironment::of(*ctx).splashClosed ? "false" : "true");
}

void PGNavigator::closeSplashscreen(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    SLVLOG::shared().debug("JSWindow_closeSplashscreen");
    // The delayed task holds a weak reference, so it does not keep a closed application alive. If
    // the context is gone when the task runs, nothing happens.
    std::weak_ptr<SLVCoreAppContext> weak = appContext();
    platform::MainLoop::shared().after(100, [weak] {
        if (auto ctx = weak.lock()) SLVAppEnvironment::of(*ctx).doCloseSplashscreen();
    });
}

SyncResult PGNavigator::getUserAgent(const PGMethod&) {
    auto ctx = appContext();
    return resultWithText(ctx ? SLVAppEnvironment::of(*ctx).userAgent : std::string());
}

SyncResult PGNavigator::setUserAgent(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto ua = PH::getString(m.arguments, 0);
    // Stays true unless the second argument is a number, boolean or text that says otherwise; a
    // missing argument, null or an object leaves it true.
    bool check = true;
    if (const json* flag = PH::at(m.arguments, 1)) {
        if (flag->is_number()) check = flag->get<double>() != 0;
        else if (flag->is_boolean()) check = flag->get<bool>();
        else if (flag->is_string()) {
            // A text's boolean value: true when it starts with Y, y, T, t or a non-zero digit.
            const std::string s = platform::trimSpace(flag->get<std::string>());
            // One sign and then the leading zeros are skipped, and the next character decides.
            // "+007" reaches 7 and gives true, "no" stops at n and gives false, and "-0" or an
            // empty text runs off the end and gives false.
            std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
            while (i < s.size() && s[i] == '0') ++i;
            check = i < s.size() && std::string("YyTt123456789").find(s[i]) != std::string::npos;
        }
    }
    auto ctx = appContext();
    if (ua && ctx) {
        // The lambda captures locals by reference, so it has to finish before this method returns.
        // A deferred run would find them gone.
        SLVCore::Instance().syncRunInMainThread(
            [&] { SLVAppEnvironment::of(*ctx).setCustumUserArgent(*ua, check); });
    }
    return resultWithNull();
}

// ---- status bar and screen

SyncResult PGNavigator::getStatusBarStyle(const PGMethod&) {
    const long long style = SLVCoreUIState::shared().getStatusBarStyle();
    // Styles 1 and 2 both read as light and every other value as dark, so the page sees just two
    // names.
    return resultWithString(style == 1 || style == 2 ? g_slv_string_light : g_slv_string_dark);
}

void PGNavigator::setStatusBarStyle(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto& ui = SLVCoreUIState::shared();
    // While a core window shows its own bar, the request is dropped before the environment is
    // touched. isImmersedStatusbar tests the same pair of flags.
    if (ui.hasCoreWindow && ui.coreWindowBarVisible) return;
    auto name = PH::getString(m.arguments, 0);
    if (!name) return;
    // Both sides are compared in lower case and the page's text is trimmed, so "
    // uistatusbarstyledefault " still finds its row and gives style 0.
    const std::string wanted = platform::asciiLower(platform::trimSpace(*name));
    const std::pair<std::string, long long> table[] = {
        {"UIStatusBarStyleBlackOpaque", 1},
        {g_slv_string_light, 1},
        {"UIStatusBarStyleBlackTranslucent", 1},
        {"UIStatusBarStyleDefault", 0},
        {g_slv_string_dark, 0},
    };
    for (const auto& [text, style] : table) {
        if (platform::asciiLower(text) == wanted) {
            ui.setStatusBarStyle(style);
            break;
        }
    }
    // Runs even when no name matched, and copies what the UI state reports and not what was asked
    // for, so the environment records the style in force.
    if (auto ctx = appContext()) SLVAppEnvironment::of(*ctx).statusBarStyle = ui.getStatusBarStyle();
}

SyncResult PGNavigator::getUiStyle(const PGMethod&) {
    // 1 is light and 2 is dark. Below system version 12 neither the window nor the user's setting
    // is consulted and the answer stays light.
    int style = 1;
    if (PTDeviceOSInfo::systemMajorVersion() >= 12)
        SLVCore::Instance().syncRunInMainThread([&] {
            // A style the application forced on the key window wins over the user's.
            auto window = platform::UIApplication::shared().keyWindow();
            const long long forced = window ? window->overrideUserInterfaceStyle : 0;
            style = forced == 1 || forced == 2 ? static_cast<int>(forced) : SLVCoreUIState::shared().userInterfaceStyle;
        });
    return resultWithString(style == 2 ? g_slv_string_dark : g_slv_string_light);
}

SyncResult PGNavigator::getStatusBarBackground(const PGMethod&) {
    auto ctx = appContext();
    return resultWithString(ctx ? SLVAppEnvironment::of(*ctx).statusBarColor : std::string());
}

void PGNavigator::setStatusBarBackground(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto css = PH::getString(m.arguments, 0);
    auto ctx = appContext();
    if (!css || !ctx) return;
    auto color = colorWithCSS(*css);
    auto& env = SLVAppEnvironment::of(*ctx);
    // A text that colorWithCSS cannot read clears the stored colour instead of keeping the old
    // one. A readable one is stored in the spelling of CSSColor, so getStatusBarBackground may
    // return a different text from the one that was set.
    env.statusBarColor = color ? CSSColor(*color) : std::string();
    env.windowStatusbarColor = env.statusBarColor;
}

SyncResult PGNavigator::getStatusbarHeight(const PGMethod&) {
    const double top = SLVCoreUIState::shared().rootViewEdgeInsets.top;
    // Fractions are cut off, so an inset of 47.5 answers 47. The fixed heights below serve only
    // when the root view has no top inset.
    if (top != 0) return resultWithInt(static_cast<long long>(top));
    return resultWithInt(isNotchedDeviceType(PTDeviceInfo::deviceType()) ? 44 : 20);
}

SyncResult PGNavigator::isImmersedStatusbar(const PGMethod&) {
    const auto& ui = SLVCoreUIState::shared();
    if (ui.hasCoreWindow && ui.coreWindowBarVisible) return resultWithBool(false);
    auto ctx = appContext();
    return resultWithBool(ctx && SLVAppEnvironment::of(*ctx).statusBarMode == 2);
}

SyncResult PGNavigator::hasNotchInScreen(const PGMethod&) {
    if (isNotchedDeviceType(PTDeviceInfo::deviceType())) return resultWithBool(true);
    // Catches devices outside the type range: a bottom inset above zero also counts as a notch,
    // here without the system version test of getSafeAreaInsets.
    return resultWithBool(SLVCore::Instance().windowSafeAreaInsets().bottom > 0);
}

SyncResult PGNavigator::isFullScreen(const PGMethod&) { return resultWithBool(SLVCoreUIState::shared().isFullScreen()); }

void PGNavigator::setFullscreen(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json* flag = PH::at(m.arguments, 0);
    // Only a number is accepted; a boolean or a text leaves the screen as it is.
    if (!flag || !flag->is_number()) return;
    const bool on = flag->get<double>() != 0;
    SLVCoreUIState::shared().setFullScreen(on);
    // The state is set before the event goes out, so a handler that asks isFullScreen sees the new
    // value. The event is sent even when the mode did not change.
    SLVCore::Instance().handleSysEvent_(SLVSysEventFullScreenChanged, on ? 1 : 0);
}

SyncResult PGNavigator::getOrientation(const PGMethod&) {
    // Upside down is 180 degrees and the two sideways positions are 90 and -90. Upright and
    // unknown orientations share 0.
    switch (platform::UIApplication::shared().statusBarOrientation()) {
    case 2: return resultWithInt(180);
    case 3: return resultWithInt(90);
    case 4: return resultWithInt(-90);
    default: return resultWithInt(0);
    }
}

// ---- permissions

SyncResult PGNavigator::checkPermission(const PGMethod& m) {
    static const char* const texts[] = {"authorized", "denied", "undetermined", "unknown"};
    // Classes and methods are named as text and looked up at run time, so this code does not
    // depend on those plugins. A listed permission whose class is absent answers "unknown", while
    // a name outside the table answers "unsupported". Letter case does not matter: "camera" finds
    // the first row.
    static const struct {
        const char* name;
        const char* className;
        const char* selector;
    } table[] = {
        {"CAMERA", "PGCamera", "authorizationStatusForVideoType"},
        {"CONTACTS", "PGContacts", "authorizationStatus"},
        {"GALLERY", "PGGallery", "authorizationStatus"},
        {"LOCATION", "PGGeolocation", "locationAuthorized"},
        {"NOTIFITION", "PGPush", "notificationAuthorized"},
        {"RECORD", "PGRecord", "authorizationStatusForRecord"},
    };
    auto name = PH::getString(m.arguments, 0);
    if (!name) return resultWithString("unsupported");
    const std::string wanted = platform::asciiLower(*name);
    for (const auto& e : table) {
        if (platform::asciiLower(e.name) != wanted) continue;
        const int index = permissionFromClass(e.className, e.selector);
        return resultWithString(index >= 0 && index <= 3 ? texts[index] : "unsupported");
    }
    return resultWithString("unsupported");
}

void PGNavigator::requestPermission(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PH::getString(m.arguments, callbackIdIndex());
    if (cb) toSucessCallback(*cb, json{{"result", "unsupported"}});
}

// ---- home-screen shortcut

std::string PGNavigator::shortcutURL(const json& request) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(SLVLocalServer::shared().addressPort()) + SLVLocalServer::kShortcutPath;
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8, and the address then goes out without a
        // query.
        text = request.dump(2);
    } catch (const std::exception&) {
        return url;
    }
    // The indented JSON holds quotes, braces and line breaks, so it has to be escaped before it
    // can serve as a query.
    return url + "?" + platform::percentEscape(text, "-._~");
}

void PGNavigator::createShortcut(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    json request = json::object();
    // A copy, because fields are added below and the page's own arguments should stay as they
    // came.
    if (auto opts = PH::getObject(m.arguments, 0)) request = *opts;
    const auto cb = PH::getString(m.arguments, callbackIdIndex());
    auto ctx = appContext();
    SLVAppEnvironment none;
    const SLVAppEnvironment& env = ctx ? SLVAppEnvironment::of(*ctx) : none;
    if (ctx) {
        // The application id overwrites whatever the page passed, while for a ferry application
        // the name and icon only fill gaps the page left.
        request[g_slv_string_appid] = ctx->appInfo().appID;
        if (ctx->isFerryApp) {
            request[g_slv_string_stream] = true;
            if (!request.contains(g_slv_string_name)) request[g_slv_string_name] = ctx->appInfo().name;
            if (!request.contains(g_slv_string_icon))
                request[g_slv_string_icon] = (std::filesystem::path(env.workRootPath) / "icon.png").string();
            if (env.isTestVersion) request["testver"] = *env.isTestVersion;
        }
    }
    auto& ui = SLVCoreUIState::shared();
    if (!ui.isCanCreateShortCut && ctx && ctx->isFerryApp) return;
    json answer = json::object();
    auto& apps = platform::Applications::shared();
    if (apps.canOpenURL(shortcutURL(request))) {
        // The server has to run before openURL, because the address being opened points at it on
        // the loopback interface.
        ui.startHttpServerForShortcut();
        ui.isCreateShortCut = true;
        // Built again now that the server listens: the address names its port.
        apps.openURL(shortcutURL(request), json::object(), nullptr);
    } else {
        answer["code"] = static_cast<int>(ShortcutCode::CannotOpenURL);
    }
    // Both branches end here. Even after the address was opened the answer has error status and
    // "sure" false, since nothing in this method learns whether a shortcut was really added.
    answer["result"] = "unknown";
    answer["sure"] = false;
    if (cb) toCallback(*cb, SLVPluginResult::resultWithStatus(PGCommandStatusError, answer));
}

// ---- signature and device facts

SyncResult PGNavigator::getSignature(const PGMethod&) {
    auto md5 = [](const std::string& s) { return platform::crypto::hexLower(platform::crypto::md5(s)); };
    // The signature is the MD5, in lower-case hex, of the application identifier without its
    // prefix. From <string>ABCDE.com.example.app</string> the hashed text is "com.example.app".
    // Without an embedded profile the bundle identifier is hashed, which gives the same result
    // when the two match.
    const auto profile = platform::Bundle::mainBundle().resourcePath("embedded.mobileprovision");
    // The profile is a signed binary container with plain XML inside, so it is opened in binary
    // mode and searched line by line.
    std::ifstream in(profile, std::ios::binary);
    if (in) {
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The value is expected on the line right after the key. The first line that mentions
            // the key settles the answer, even if that answer is empty.
            if (lines[i].find("application-identifier") == std::string::npos) continue;
            if (i + 1 >= lines.size()) return resultWithString("");
            const std::string& next = lines[i + 1];
            auto open = next.find("<string>");
            // Adding 8 steps over the characters of the opening tag, so the search for the closing
            // tag starts at the value. The same 8 is taken off again in the length below.
            auto close = open == std::string::npos ? std::string::npos : next.find("</string>", open + 8);
            if (close == std::string::npos) return resultWithString("");
            std::string identifier = next.substr(open + 8, close - open - 8);
            auto dot = identifier.find('.');
            std::string rest = dot == std::string::npos ? std::string() : identifier.substr(dot + 1);
            return resultWithString(rest.empty() ? std::string() : md5(rest));
        }
        // A profile without the key gives an empty text; the bundle identifier is used only when
        // the profile cannot be opened.
        return resultWithString("");
    }
    auto bundleID = platform::Bundle::mainBundle().bundleIdentifier();
    return resultWithString(bundleID && !bundleID->empty() ? md5(*bundleID) : std::string());
}

SyncResult PGNavigator::isRoot(const PGMethod&) { return resultWithBool(PTDeviceInfo::__isRoot()); }

SyncResult PGNavigator::isSimulator(const PGMethod&) { return resultWithBool(false); }
