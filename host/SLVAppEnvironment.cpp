/*
 * Keeps the engine-wide screen state and one state record per application, and answers device-type
 * and CSS colour queries. The screen state is a single object that weighs values set by pages
 * against SLVCore's delegate and settings. Application records sit in a map keyed by address; one
 * mutex covers finding, creating and clearing them, while callers use the returned reference
 * outside it. The colour functions share no state.
 */
#include "host/SLVAppEnvironment.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/Device.hpp"

SLVCoreUIState& SLVCoreUIState::shared() {
    static SLVCoreUIState* s = new SLVCoreUIState();
    return *s;
}

// The delegate's answer wins, then the value last set here, then the settings, then 0.
// setStatusBarStyle stores its value even when a delegate exists, so that value takes over if the
// delegate goes away.
long long SLVCoreUIState::getStatusBarStyle() const {
    if (auto d = SLVCore::Instance().delegate()) return d->getStatusBarStyle();
    if (statusBarStyle_) return *statusBarStyle_;
    auto settings = SLVCore::Instance().settings();
    return settings ? settings->statusBarStyle : 0;
}

void SLVCoreUIState::setStatusBarStyle(long long style) {
    statusBarStyle_ = style;
    if (auto d = SLVCore::Instance().delegate()) d->setStatusBarStyle(style);
}

// Unlike the status bar style, this never asks the delegate; setFullScreen only tells it what is
// wanted.
bool SLVCoreUIState::isFullScreen() const {
    if (fullScreen_) return *fullScreen_;
    auto settings = SLVCore::Instance().settings();
    return settings && settings->fullScreen;
}

void SLVCoreUIState::setFullScreen(bool flag) {
    fullScreen_ = flag;
    if (auto s = SLVCore::Instance().settings()) s->fullScreen = flag;
    if (auto d = SLVCore::Instance().delegate()) d->wantsFullScreen(flag);
}

void SLVCoreUIState::startHttpServerForShortcut() {
    auto app = SLVCore::Instance().appManager().getFirstApp();
    SLVLocalServer::shared().start(app ? app->appInfo().wwwPath : std::filesystem::path());
}

// Puts back the defaults of this object alone: settings->fullScreen stays as setFullScreen last
// wrote it.
void SLVCoreUIState::reset() { *this = SLVCoreUIState(); }

namespace {
std::mutex g_envMutex;
// An application's environment lives as long as the application: the entry
// remembers its owner, so that an application created later at the same
// address starts afresh instead of inheriting a closed one's state.
struct EnvironmentEntry {
    std::weak_ptr<const platform::Object> owner;
    bool owned = false;  // held by a shared pointer when the entry was made
    SLVAppEnvironment environment;
};
std::map<const SLVCoreAppContext*, EnvironmentEntry>& environments() {
    static auto* m = new std::map<const SLVCoreAppContext*, EnvironmentEntry>();
    return *m;
}
// Compares ownership rather than object addresses, which still works after the owner has died. Two
// empty weak pointers count as equal, so an application not held by a shared pointer finds its own
// entry again.
bool sameOwner(const std::weak_ptr<const platform::Object>& a, const std::weak_ptr<const platform::Object>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}
std::optional<int> g_deviceType;
bool g_rooted = false;
}  // namespace

SLVAppEnvironment& SLVAppEnvironment::of(const SLVCoreAppContext& app) {
    std::lock_guard lock(g_envMutex);
    auto& all = environments();
    const std::weak_ptr<const platform::Object> owner = app.weak_from_this();
    auto it = all.find(&app);
    if (it != all.end() && sameOwner(it->second.owner, owner)) return it->second.environment;
    // A new application: drop the entries of applications that are gone.
    for (auto e = all.begin(); e != all.end();) {
        // An entry made without a shared owner looks expired from the start; the owned flag keeps
        // it from being dropped here.
        if (e->second.owned && e->second.owner.expired()) e = all.erase(e);
        else ++e;
    }
    auto& entry = all[&app];
    entry = EnvironmentEntry{owner, !owner.expired(), SLVAppEnvironment()};
    return entry.environment;
}

void SLVAppEnvironment::followSystemEvent(int code) {
    switch (code) {
    case SLVSysEventEnterBackground: appStatus = SLVAppStatusBackground; break;
    case SLVSysEventEnterForeground: appStatus = SLVAppStatusInactive; break;
    case SLVSysEventWillResignActive:
        // A resign event that arrives after the application went to the background must not lift
        // it back to inactive; only the foreground and active events do that.
        if (appStatus != SLVAppStatusBackground) appStatus = SLVAppStatusInactive;
        break;
    case SLVSysEventDidBecomeActive: appStatus = SLVAppStatusActive; break;
    default: break;
    }
}

void SLVAppEnvironment::resetForTesting() {
    std::lock_guard lock(g_envMutex);
    environments().clear();
}

int PTDeviceInfo::deviceType() {
    if (g_deviceType) return *g_deviceType;
    // Phones with a sensor housing, in the order they came out.
    static const std::map<std::string, int> notched = {
        {"iPhone10,3", 16}, {"iPhone10,6", 16}, {"iPhone11,2", 17}, {"iPhone11,4", 18}, {"iPhone11,6", 18},
        {"iPhone11,8", 19}, {"iPhone12,1", 20}, {"iPhone12,3", 21}, {"iPhone12,5", 22}, {"iPhone13,1", 23},
        {"iPhone13,2", 24}, {"iPhone13,3", 25}, {"iPhone13,4", 26}, {"iPhone14,4", 27}, {"iPhone14,5", 28},
        {"iPhone14,2", 29}, {"iPhone14,3", 30}, {"iPhone14,7", 31}, {"iPhone14,8", 32}, {"iPhone15,2", 33},
        {"iPhone15,3", 34}};
    const auto machine = platform::Device::currentDevice().profile().machine;
    auto it = notched.find(machine);
    // The match is on the exact machine string; a model that isn't listed gives 1.
    return it == notched.end() ? 1 : it->second;
}

bool PTDeviceInfo::__isRoot() { return g_rooted; }
void PTDeviceInfo::setDeviceTypeOverride(std::optional<int> type) { g_deviceType = type; }
void PTDeviceInfo::setRooted(bool rooted) { g_rooted = rooted; }

namespace {
std::string lowerTrim(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::optional<QVColor> colorWithCSS(const std::string& css) {
    const std::string s = lowerTrim(css);
    if (s.size() > 1 && s[0] == '#') {
        std::string h = s.substr(1);
        for (char c : h)
            if (hexValue(c) < 0) return std::nullopt;
        // Each digit is doubled: "#f80" becomes "ff8800", which gives 1, 136/255 (about 0.53) and
        // 0.
        if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
        if (h.size() != 6 && h.size() != 8) return std::nullopt;
        auto byte = [&](std::size_t i) { return (hexValue(h[i]) * 16 + hexValue(h[i + 1])) / 255.0; };
        return QVColor{byte(0), byte(2), byte(4), h.size() == 8 ? byte(6) : 1.0};
    }
    double v[4] = {0, 0, 0, 1};
    int n = 0;
    char tail = 0;
    // The tail takes the character after the last number and must be the closing bracket.
    // "rgb(1,2,3,0.5)" leaves a comma there and is refused.
    if (std::sscanf(s.c_str(), "rgba(%lf,%lf,%lf,%lf%c", &v[0], &v[1], &v[2], &v[3], &tail) == 5 && tail == ')') n = 4;
    else if (std::sscanf(s.c_str(), "rgb(%lf,%lf,%lf%c", &v[0], &v[1], &v[2], &tail) == 4 && tail == ')') n = 3;
    if (n == 0) return std::nullopt;
    // sscanf reads "nan" and "inf" as numbers, and a NaN would pass through clamp because both of
    // its comparisons are false.
    for (double d : v)
        if (!std::isfinite(d)) return std::nullopt;
    auto clamp = [](double d, double hi) { return d < 0 ? 0 : (d > hi ? hi : d); };
    return QVColor{clamp(v[0], 255) / 255.0, clamp(v[1], 255) / 255.0, clamp(v[2], 255) / 255.0, clamp(v[3], 1)};
}

std::string CSSColor(const QVColor& c) {
    // Rounding to the nearest integer undoes the division by 255 in colorWithCSS, so a byte such
    // as 136 comes back as 136 even if the product falls slightly short.
    auto byte = [](double d) { return static_cast<int>(std::lround(d * 255)); };
    char buf[64];
    if (c.a >= 1) std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    else std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%g)", byte(c.r), byte(c.g), byte(c.b), c.a);
    return buf;
}
