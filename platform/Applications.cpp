/*
 * Simulates the system side of opening URLs: a URL is parsed, matched against our own links and
 * schemes and those of the installed apps, and the outcome is recorded and then announced through
 * the main queue. The public ways to open a URL end in open(), which shares resolve() with
 * canOpenURL(), so both judge a URL by the same order of precedence. Installed apps, our universal
 * links and the record of openings sit behind one mutex. Completions and app handlers are queued
 * instead of called under that lock, so they may call back into this class.
 */
#include "platform/Applications.hpp"

#include <algorithm>
#include <cctype>

#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace platform {

using nlohmann::json;

namespace {

bool containsScheme(const std::vector<std::string>& list, const std::string& scheme) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return asciiEqualsIgnoringCase(s, scheme); });
}

bool isWeb(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// "host" or "host/path-prefix" against an https URL.
bool claimsUniversalLink(const std::vector<std::string>& links, const URLParts& parts) {
    // An http URL with a claimed host does not match here and falls through to the schemes or the
    // browser.
    if (parts.scheme != "https" || parts.host.empty()) return false;
    for (const auto& link : links) {
        auto slash = link.find('/');
        // With no slash, find() gives npos and substr() takes the whole link as the host. The link
        // alone is lower-cased here, so parts.host must already be in lower case to match.
        std::string host = asciiLower(link.substr(0, slash));
        if (host != parts.host) continue;
        if (slash == std::string::npos) return true;
        std::string prefix = link.substr(slash);
        // An empty path counts as "/", so a link written "host/" also claims a URL with nothing
        // after the host. The prefix test is case-sensitive: "/shop" covers "/shop/1" but not
        // "/Shop/1".
        std::string path = parts.path.empty() ? "/" : parts.path;
        if (path.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::vector<std::string> ownQuerySchemes() {
    std::vector<std::string> out;
    const auto& info = Bundle::mainBundle().infoDictionary();
    auto it = info.find("LSApplicationQueriesSchemes");
    // A missing key or a value that is not an array means no listed schemes.
    if (it == info.end() || !it->is_array()) return out;
    for (const auto& s : *it)
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

std::string ownBundleIdentifier() { return Bundle::mainBundle().bundleIdentifier().value_or(""); }

}  // namespace

Applications& Applications::shared() {
    // Allocated once and not deleted, so code running during static destruction can still use it.
    static Applications* apps = new Applications();
    return *apps;
}

void Applications::install(SimulatedApp app) {
    std::lock_guard lock(mutex_);
    // The match reads app.bundleIdentifier, so the erase has to come before the move. A
    // reinstalled app goes to the end of the list and loses its earlier place when several apps
    // claim the same URL, since resolve() takes the first match.
    apps_.erase(std::remove_if(apps_.begin(), apps_.end(),
                               [&](const SimulatedApp& a) { return a.bundleIdentifier == app.bundleIdentifier; }),
                apps_.end());
    apps_.push_back(std::move(app));
}

void Applications::uninstall(const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    apps_.erase(std::remove_if(apps_.begin(), apps_.end(),
                               [&](const SimulatedApp& a) { return a.bundleIdentifier == bundleIdentifier; }),
                apps_.end());
}

bool Applications::isInstalled(const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    return std::any_of(apps_.begin(), apps_.end(),
                       [&](const SimulatedApp& a) { return a.bundleIdentifier == bundleIdentifier; });
}

void Applications::setOwnUniversalLinks(std::vector<std::string> links) {
    std::lock_guard lock(mutex_);
    ownUniversalLinks_ = std::move(links);
}

// Called with the mutex held. Universal links win over the browser; our own
// application is found before the simulated ones.
std::optional<Applications::Target> Applications::resolve(const URLParts& parts, bool universalLinksOnly) const {
    if (claimsUniversalLink(ownUniversalLinks_, parts)) return Target{ownBundleIdentifier(), true, true, nullptr};
    // The handler is copied into the target, so it can run once the lock is released and even
    // after the app is uninstalled.
    for (const auto& app : apps_)
        if (claimsUniversalLink(app.universalLinks, parts))
            return Target{app.bundleIdentifier, true, false, app.handler, app.refusesOpening};
    // From here on schemes decide. An unclaimed https URL opened with universalLinksOnly therefore
    // ends without a target instead of reaching the browser.
    if (universalLinksOnly) return std::nullopt;
    if (containsScheme(Bundle::mainBundle().allURLSchemes(), parts.scheme))
        return Target{ownBundleIdentifier(), false, true, nullptr};
    for (const auto& app : apps_)
        if (containsScheme(app.urlSchemes, parts.scheme))
            return Target{app.bundleIdentifier, false, false, app.handler, app.refusesOpening};
    // This target has no handler, so open() records the opening and delivers nothing.
    if (isWeb(parts.scheme) && !parts.host.empty()) return Target{kBrowserBundleIdentifier, false, false, nullptr};
    return std::nullopt;
}

bool Applications::canOpenURL(const std::string& url) const {
    auto parts = parseURLParts(url);
    if (!parts) return false;
    const bool own = containsScheme(Bundle::mainBundle().allURLSchemes(), parts->scheme);
    // A scheme of an installed app that is neither ours nor listed gives false here, even though
    // openURL() would open it.
    if (!isWeb(parts->scheme) && !own && !containsScheme(ownQuerySchemes(), parts->scheme)) return false;
    // resolve() needs the lock. A target that refuses still counts, so the answer can be true for
    // a URL that open() then fails to open.
    std::lock_guard lock(mutex_);
    return resolve(*parts, false).has_value();
}

void Applications::openURL(const std::string& url, const json& options, Completion completion) {
    open("", url, options, std::move(completion));
}

bool Applications::openURLNow(const std::string& url, const json& options) {
    bool result = false;
    // open() fills result before it returns and its queued work does not keep the pointer, so a
    // local variable will do.
    open("", url, options, nullptr, &result);
    return result;
}

void Applications::openURLFromApp(const std::string& sourceBundleIdentifier, const std::string& url,
                                  const json& options, Completion completion) {
    open(sourceBundleIdentifier, url, options, std::move(completion));
}

void Applications::open(const std::string& source, const std::string& url, const json& options,
                        Completion completion, bool* openedNow) {
    // Anything but an object becomes an empty one, so the record holds an object whatever the
    // caller passed.
    const json opts = options.is_object() ? options : json::object();
    // The option counts as set for true or a nonzero number such as 1; the string "true" leaves it
    // off.
    auto only = opts.find(UIApplicationOpenURLOptionUniversalLinksOnly);
    const bool universalLinksOnly = only != opts.end() && ((only->is_boolean() && only->get<bool>()) ||
                                                           (only->is_number() && only->get<double>() != 0));
    std::optional<Target> target;
    auto parts = parseURLParts(url);
    {
        std::lock_guard lock(mutex_);
        if (parts) target = resolve(*parts, universalLinksOnly);
        if (target && target->refuses) target.reset();
        // Failures are recorded too: a URL that does not parse, finds no taker or meets a refusing
        // app is stored with opened false and an empty target.
        opened_.push_back(OpenedURL{url, opts, source, target ? target->bundleIdentifier : "", target.has_value()});
    }
    auto& loop = MainLoop::shared();
    const bool opened = target.has_value();
    if (openedNow) *openedNow = opened;
    // Must stay ahead of the deliveries below, which go into the same queue.
    if (completion) loop.async([completion, opened] { completion(opened); });
    if (!target) return;
    if (target->own) {
        if (target->universalLink) {
            json activity{{"activityType", NSUserActivityTypeBrowsingWeb}, {"webpageURL", url}};
            loop.async([activity] { UIApplication::shared().deliverEvent("userActivity", {{"activity", activity}}); });
        } else {
            json delivered = json::object();
            if (!source.empty()) delivered[UIApplicationOpenURLOptionsSourceApplicationKey] = source;
            loop.async([url, delivered] {
                UIApplication::shared().deliverEvent("openURL", {{"url", url}, {"options", delivered}});
            });
        }
        return;
    }
    if (target->handler) {
        auto handler = target->handler;
        json delivered = json::object();
        // Unlike the delivery to ourselves, which leaves this key out when the source is empty, a
        // simulated app is told our bundle identifier.
        delivered[UIApplicationOpenURLOptionsSourceApplicationKey] = source.empty() ? ownBundleIdentifier() : source;
        loop.async([handler, url, delivered] { handler(url, delivered); });
    }
}

std::vector<OpenedURL> Applications::openedURLs() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void Applications::clearOpenedURLs() {
    std::lock_guard lock(mutex_);
    opened_.clear();
}

// Deliveries already queued hold their own copies and still run after this.
void Applications::reset() {
    std::lock_guard lock(mutex_);
    apps_.clear();
    ownUniversalLinks_.clear();
    opened_.clear();
}

}  // namespace platform
