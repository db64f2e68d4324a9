/*
 * Runs the engine's life cycle and carries plugin answers back to pages. Initialising reads the
 * package manifest and builds the single application; start then opens its first frame, creates
 * the autostart plugins and informs the local server. System events are recorded, applied to each
 * application's environment and then passed to the first application's plugins or posted as
 * notifications. Answers are brought to the main thread, checked against the ledger of open calls,
 * and given to the sink or stored in a queue. The ledger has its own mutex, so calls can be opened
 * and released from other threads.
 */
#include "host/SLVCore.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "platform/Applications.hpp"

#include <algorithm>
#include <fstream>

#include "host/PGPlugin.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/Bundle.hpp"
#include "platform/Defect.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Sandbox.hpp"

int _kivArgc = 0;
char** _kivArgv = nullptr;

namespace {

// Gives null both for a file that can't be opened and for text that isn't valid JSON: parsing runs
// with exceptions off, and a discarded value is turned into null.
nlohmann::json readJSONFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

unsigned long orientationMask(const nlohmann::json& list) {
    unsigned long mask = 0;
    if (!list.is_array()) return UIInterfaceOrientationMaskPortrait;
    for (const auto& v : list) {
        if (!v.is_string()) continue;
        const auto& s = v.get_ref<const std::string&>();
        if (s == "portrait-primary") mask |= UIInterfaceOrientationMaskPortrait;
        else if (s == "portrait-secondary") mask |= UIInterfaceOrientationMaskPortraitUpsideDown;
        else if (s == "landscape-primary") mask |= UIInterfaceOrientationMaskLandscapeRight;
        else if (s == "landscape-secondary") mask |= UIInterfaceOrientationMaskLandscapeLeft;
    }
    // A list with no known name would leave an empty mask that allows no orientation at all, so it
    // falls back to portrait.
    return mask ? mask : UIInterfaceOrientationMaskPortrait;
}

}  // namespace

// The mask holds one bit per orientation number: portrait is 1 and is tested with 1 << 1, which is
// 2. The range check keeps 0 (unknown) and the face-up and face-down values out, and keeps a
// negative number from reaching the shift.
bool SLVCoreSettings::supportsOrientation(long long orientation) const {
    if (orientation < 1 || orientation > 4) return false;
    return (supportedInterfaceOrientations & (1ul << orientation)) != 0;
}

// The manifest's "settings" section: "statusBarStyle" ("dark" or "light"),
// "orientations" (a list of "portrait-primary", "portrait-secondary",
// "landscape-primary", "landscape-secondary"), "fullScreen" and
// "debugPlayground" (booleans). A key missing or of another type keeps its
// default.
std::shared_ptr<SLVCoreSettings> SLVCoreSettings::fromManifest(const nlohmann::json& manifest) {
    auto s = std::make_shared<SLVCoreSettings>();
    if (!manifest.is_object()) return s;
    const auto section = manifest.find("settings");
    if (section == manifest.end() || !section->is_object()) return s;
    const nlohmann::json& settings = *section;
    // Any text other than "light" selects 0, not just "dark".
    if (auto style = settings.find("statusBarStyle"); style != settings.end() && style->is_string())
        s->statusBarStyle = style->get<std::string>() == "light" ? 1 : 0;
    if (auto fs = settings.find("fullScreen"); fs != settings.end() && fs->is_boolean()) s->fullScreen = fs->get<bool>();
    if (auto dp = settings.find("debugPlayground"); dp != settings.end() && dp->is_boolean())
        s->syncDebug = dp->get<bool>();
    if (auto o = settings.find("orientations"); o != settings.end())
        s->supportedInterfaceOrientations = orientationMask(*o);
    return s;
}

// Created on first use and never destroyed, so the tasks below that capture a plain pointer to the
// core can't outlive it.
SLVCore& SLVCore::Instance() {
    static SLVCore* core = new SLVCore();
    return *core;
}

// The class names are registered before loadApplication creates the application. A repeated call
// skips the two names that already exist, replaces options, run mode and delegate, and loads the
// application afresh; it does not touch started_.
bool SLVCore::initEngineWihtOptions(const nlohmann::json& options, int runMode,
                                    std::weak_ptr<SLVCoreDelegate> delegate) {
    host::registerHostClasses();
    auto& rt = platform::ObjectRuntime::shared();
    if (!rt.classFromString("SLVCoreAppFrame")) rt.registerClass("SLVCoreAppFrame", "PGObject");
    if (!rt.classFromString("SLVCoreAppContext")) rt.registerClass("SLVCoreAppContext", "PGObject");
    SLVCore& core = Instance();
    core.launchOptions_ = options.is_null() ? nlohmann::json::object() : options;
    core.runMode_ = runMode;
    core.delegate_ = std::move(delegate);
    core.loadApplication();
    core.initialized_ = true;
    return true;
}

namespace {

// A text member of the manifest; `fallback` when missing or not a text.
std::string manifestText(const nlohmann::json& manifest, const char* key, const std::string& fallback) {
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The launch page stays inside the package's www folder: an absolute path or
// one that climbs out of it falls back to the default page.
std::string launchPageOf(const nlohmann::json& manifest) {
    const std::string page = manifestText(manifest, "launchPage", "index.html");
    const std::filesystem::path p(page);
    // A NUL character is refused because system calls that take C strings would cut the path short
    // there.
    if (page.empty() || page.find('\0') != std::string::npos || p.is_absolute() || p.has_root_name())
        return "index.html";
    for (const auto& part : p)
        if (part == "..") return "index.html";
    return page;
}

}  // namespace

// Reads the package manifest (www/manifest.json): "id", "name", "version"
// (texts), "launchPage" (the first page, relative to www; "index.html" when
// missing) and the "settings" section (`SLVCoreSettings::fromManifest`).
// The application's own folders are the sandbox's folders for its id.
void SLVCore::loadApplication() {
    const auto& pkg = platform::Bundle::mainBundle().path();
    nlohmann::json manifest = readJSONFile(pkg / "www" / "manifest.json");
    // With no usable manifest the application still loads, with empty id, name and version and
    // "index.html" as its page. The lookups that follow need an object to search.
    if (!manifest.is_object()) manifest = nlohmann::json::object();
    settings_ = SLVCoreSettings::fromManifest(manifest);

    auto app = std::make_shared<SLVCoreAppContext>();
    SLVAppInfo& info = app->appInfo();
    info.appID = manifestText(manifest, "id", "");
    info.name = manifestText(manifest, "name", "");
    info.version = manifestText(manifest, "version", "");
    info.launchPath = launchPageOf(manifest);
    info.wwwPath = pkg / "www";
    auto& sandbox = platform::Sandbox::shared();
    // The folders are derived from the id, so the id has to be filled in before these three calls.
    info.documentPath = sandbox.applicationDocuments(info.appID);
    info.dataPath = sandbox.applicationData(info.appID);
    info.logPath = sandbox.applicationLogs(info.appID);
    std::error_code ec;
    // The error code keeps create_directories from throwing; a folder that can't be made does not
    // stop the load.
    for (const auto& dir : {info.documentPath, info.dataPath, info.logPath}) std::filesystem::create_directories(dir, ec);

    app->setManifest(manifest);
    app->featureList().load(readJSONFile(pkg / "features.json"));
    // The old application is removed only once the new one is complete, and clearing first means
    // getFirstApp finds the new one after a reload.
    appManager_.clear();
    appManager_.add(app);
}

SLVCore::EdgeInsets SLVCore::windowSafeAreaInsets() const {
    const auto d = platform::Device::currentDevice().profile().safeAreaInsets;
    return EdgeInsets{d.top, d.left, d.bottom, d.right};
}

// Returns false when no application is loaded or the engine has already started. After
// destoryEngine it can run again, since that clears started_ and leaves the application in the
// manager.
bool SLVCore::start() {
    QV_ASSERT_MAIN_THREAD();
    auto app = appManager_.getFirstApp();
    if (!app || started_) return false;
    // Set before any page or plugin is created, so a nested call to start made from one of them
    // returns false.
    started_ = true;
    const auto& info = app->appInfo();
    // The frame takes the application's id as its own id, or "launch" when the manifest gave none.
    auto frame = app->appWindow().createFrame((info.wwwPath / info.launchPath).string(), nlohmann::json::object(),
                                              info.appID.empty() ? "launch" : info.appID);
    app->setMainFrame(frame);
    app->appWindow().showFrame(frame);
    for (const auto& feature : app->featureList().features()) {
        const auto* fi = app->featureList().getPuginInfo(feature);
        // Only a feature whose options hold a true "autostart" gets its plugin now; a missing
        // option counts as false. The main frame must already exist because the plugin is created
        // for it.
        if (fi && PGPluginParamHelper::getBoolFromDict(fi->options, "autostart").value_or(false))
            app->pluginFor(feature, frame);
    }
    SLVLocalServer::shared().engineDidStart(info.wwwPath);
    return true;
}

// The static entry point and handleSysEvent_ differ only in the last field of the record, true
// here and false there. Each event is recorded before it is dispatched, so the record is there
// even while handlers run.
bool SLVCore::handleSysEvent(int code, const nlohmann::json& object) {
    QV_ASSERT_MAIN_THREAD();
    SLVCore& core = Instance();
    core.sysEvents_.push(SLVSysEventRecord{code, object, true});
    return core.dispatchSysEvent(code, object);
}

bool SLVCore::handleSysEvent_(int code, const nlohmann::json& object) {
    QV_ASSERT_MAIN_THREAD();
    sysEvents_.push(SLVSysEventRecord{code, object, false});
    return dispatchSysEvent(code, object);
}

bool SLVCore::dispatchSysEvent(int code, const nlohmann::json& object) {
    // The applications' state follows the system's events before anyone hears them.
    for (const auto& a : appManager_.apps())
        if (a) SLVAppEnvironment::of(*a).followSystemEvent(code);
    auto app = appManager_.getFirstApp();
    // This is a separate vector of shared pointers, so a plugin dropped by one of the handlers
    // stays alive until the loop is done. Only the first application's plugins are told, although
    // every application's state was updated above.
    auto plugins = app ? app->allPlugins() : std::vector<std::shared_ptr<PGPlugin>>{};
    auto& center = platform::NotificationCenter::defaultCenter();
    switch (code) {
    case SLVSysEventEnterBackground:
        for (const auto& p : plugins) p->onAppEnterBackground();
        return true;
    case SLVSysEventEnterForeground:
        for (const auto& p : plugins) p->onAppEnterForeground();
        return true;
    case SLVSysEventMemoryWarning:
        for (const auto& p : plugins) p->onMemoryWarning();
        return true;
    case SLVSysEventOrientationChanged:
        for (const auto& p : plugins) p->onNeedLayout();
        return true;
    case SLVSysEventOpenURL: {
        nlohmann::json info = nlohmann::json::object();
        // The event carries an array of the URL and, optionally, its options: a single element
        // gives an empty options object. Anything but a non-empty array leaves info empty.
        if (object.is_array() && !object.empty()) {
            info["url"] = object[0];
            info["options"] = object.size() > 1 ? object[1] : nlohmann::json::object();
        }
        center.post(SLVCoreOpenUrlNotification, nullptr, info);
        // The notification goes out even without a URL; the mediator is called after it, and only
        // with a text URL.
        if (info.contains("url") && info["url"].is_string())
            QVUnityHandleMediator::sharedMediator().handleOpenURL(info["url"].get<std::string>());
        return true;
    }
    case SLVSysEventContinueUserActivity: {
        nlohmann::json info = nlohmann::json::object();
        // An activity that names no type, or gives one that isn't text, is treated as web
        // browsing.
        std::string type = platform::NSUserActivityTypeBrowsingWeb;
        if (object.is_object()) {
            if (object.contains("webpageURL")) info["url"] = object["webpageURL"];
            if (auto t = object.find("activityType"); t != object.end() && t->is_string()) type = t->get<std::string>();
        }
        info["activityType"] = type;
        center.post(SLVCoreOpenUniversalLinksNotification, nullptr, info);
        if (info.contains("url") && info["url"].is_string())
            QVUnityHandleMediator::sharedMediator().handleOpenUniversalLink(type, info["url"].get<std::string>());
        return true;
    }
    // Codes such as resigning or becoming active need no more work here, as followSystemEvent has
    // already applied them.
    default:
        return true;
    }
}

void SLVCore::destoryEngine() {
    QV_ASSERT_MAIN_THREAD();
    SLVCore& core = Instance();
    if (auto app = core.appManager_.getFirstApp()) {
        // Each plugin hears of the close while all of them still exist; dropping them inside this
        // loop would leave later ones to close without their neighbours.
        for (const auto& p : app->allPlugins()) p->onAppClose();
        app->dropAllPlugins();
    }
    SLVLocalServer::shared().stop();
    core.started_ = false;
    core.initialized_ = false;
}

void SLVCore::runInMainThread(std::function<void()> block) {
    if (block) platform::postToMain(std::move(block));
}

void SLVCore::runInBackgroud(std::function<void()> block) {
    // Both background runners use the global concurrent pool.
    if (block) platform::MainLoop::shared().runInBackground(std::move(block));
}

void SLVCore::runInBackgroudConcurrent(std::function<void()> block) { runInBackgroud(std::move(block)); }

void SLVCore::syncRunInMainThread(const std::function<void()>& block) {
    if (block) platform::MainLoop::shared().syncOnMain(block);
}

// Null stands for a missing key. This is unambiguous because setItem erases the key when given
// null, so a null is never stored.
nlohmann::json SLVCore::getItemForKey(const std::string& key) const {
    std::lock_guard lock(itemsMutex_);
    auto it = items_.find(key);
    return it == items_.end() ? nlohmann::json(nullptr) : it->second;
}

void SLVCore::setItem(const nlohmann::json& item, const std::string& key) {
    std::lock_guard lock(itemsMutex_);
    if (item.is_null()) items_.erase(key);
    else items_[key] = item;
}

void SLVCore::sendCallback(const std::string& frameID, const std::string& callbackId,
                           const std::shared_ptr<SLVPluginResult>& result) {
    if (!result) return;
    sendCallback({frameID, callbackId, result->status(), result->keepCallback(), result->payload()});
}

// On the main thread the answer is delivered before this returns; from another thread it is posted
// and arrives later. The lambda is mutable so that the record can be moved out of it instead of
// copied.
void SLVCore::sendCallback(SLVCallbackRecord record) {
    if (platform::isMainThread()) return deliverCallback(std::move(record), true);
    platform::postToMain([this, record = std::move(record)]() mutable { deliverCallback(std::move(record), true); });
}

// Passes false for held, so the ledger is not consulted: these records need no open call and do
// not use one up.
void SLVCore::sendToPageFunction(const std::string& frameID, const std::string& callbackId,
                                 const std::shared_ptr<SLVPluginResult>& result) {
    if (!result) return;
    SLVCallbackRecord record{frameID, callbackId, result->status(), result->keepCallback(), result->payload()};
    platform::runOnMain([this, record = std::move(record)]() mutable { deliverCallback(std::move(record), false); });
}

// Lets the caller keep its record: on the main thread the sink gets that same object, and a copy
// is made only when the record must also be stored. Off the main thread it goes through
// sendCallback, which takes a copy that can outlive the caller's.
void SLVCore::lendCallback(SLVCallbackRecord& record) {
    if (!platform::isMainThread()) return sendCallback(record);
    if (!admitCallback(record, true)) return;
    if (!sink_ || recordWithSink_) callbacks_.push(record);
    if (sink_) sink_(record);
}

// Takes ownership of the record, so with no sink it can be moved into the queue. With a sink, the
// queue gets a copy only while recordWithSink_ is on.
void SLVCore::deliverCallback(SLVCallbackRecord record, bool held) {
    if (!admitCallback(record, held)) return;
    if (!sink_) return callbacks_.push(std::move(record));
    if (recordWithSink_) callbacks_.push(record);
    sink_(record);
}

// Decides whether an answer may go on, and uses up the call it belongs to unless the record asks
// to keep the callback. A closed frame is ordinary, so its late answers vanish silently; a second
// final answer or one to an unknown call is reported as a defect and dropped.
bool SLVCore::admitCallback(const SLVCallbackRecord& record, bool held) {
    QV_ASSERT_MAIN_THREAD();
    if (!held) return true;
    SLVOpenCall call;
    const auto verdict = ledger_.answer(record.frameID, record.callbackId, !record.keepCallback, &call);
    if (verdict == SLVCallLedger::Verdict::Deliver) return true;
    if (verdict == SLVCallLedger::Verdict::FrameClosed) return false;
    std::string what = "an answer to callback \"" + record.callbackId + "\" of frame \"" + record.frameID + "\"";
    // For an id the ledger doesn't know, call stays empty and the report names just the callback
    // and the frame.
    if (!call.feature.empty() || !call.method.empty()) what += " (" + call.feature + "." + call.method + ")";
    platform::reportDefect(what + (verdict == SLVCallLedger::Verdict::Again ? " after its call was already answered: dropped"
                                                                          : " that no call opened: dropped"));
    return false;
}

void SLVCore::openCallback(const std::string& frameID, const std::string& callbackId, const std::string& feature,
                           const std::string& method, bool stream) {
    ledger_.open(frameID, callbackId, feature, method, stream);
}

void SLVCore::openStream(const std::string& frameID, const std::string& callbackId, const std::string& feature,
                         const std::string& method) {
    ledger_.openStream(frameID, callbackId, feature, method);
}

void SLVCore::forgetCallback(const std::string& frameID, const std::string& callbackId, const std::string& reason) {
    ledger_.release(frameID, callbackId, reason);
}

void SLVCore::releaseFrame(const std::string& frameID) { ledger_.closeFrame(frameID); }

// Counts openings per frame and callback id: an id opened twice accepts two final answers.
// Feature, method, stream flag and sequence number are those of the latest opening. The order_
// item from an earlier opening stays behind with an old number, by which trim recognises it as
// stale.
void SLVCallLedger::open(const std::string& frameID, const std::string& callbackId, const std::string& feature,
                         const std::string& method, bool stream) {
    std::lock_guard lock(mutex_);
    closedFrames_.erase(frameID);  // a frame id used again is a new page
    Key key{frameID, callbackId};
    Entry& e = entries_[key];
    ++e.open;
    e.stream = stream;
    e.seq = ++nextSeq_;
    e.feature = feature;
    e.method = method;
    order_.emplace_back(e.seq, std::move(key));
    trim();
}

// Does nothing when the call is already open, so the count isn't raised a second time for one
// stream.
void SLVCallLedger::openStream(const std::string& frameID, const std::string& callbackId, const std::string& feature,
                               const std::string& method) {
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(Key{frameID, callbackId});
        // The inner block ends before open is called because open takes the same mutex itself.
        if (it != entries_.end() && it->second.open > 0) return;
    }
    open(frameID, callbackId, feature, method, true);
}

// Opened once, a call starts at 1. An answer that keeps the callback leaves it at 1, a final one
// takes it to 0, and whatever follows gets Again. The entry stays at 0 so that a late answer can
// be told from one that was never opened.
SLVCallLedger::Verdict SLVCallLedger::answer(const std::string& frameID, const std::string& callbackId, bool final,
                                             SLVOpenCall* call) {
    std::lock_guard lock(mutex_);
    // A plugin whose page closed answers with no frame at all.
    if (frameID.empty() || closedFrames_.count(frameID)) return Verdict::FrameClosed;
    auto it = entries_.find(Key{frameID, callbackId});
    // Once trim has had to drop an open call, an unknown id may be that call, so it is delivered
    // rather than reported.
    if (it == entries_.end()) return forgotOpenCalls_ ? Verdict::Deliver : Verdict::NeverOpened;
    // Filled in before the count is checked, so that the report of a repeated answer can name the
    // feature and method.
    if (call) *call = SLVOpenCall{frameID, callbackId, it->second.feature, it->second.method};
    if (it->second.open == 0) return Verdict::Again;
    if (final) --it->second.open;
    return Verdict::Deliver;
}

// Runs with the mutex held by its callers. The list is bounded by dropping the oldest releases
// first.
void SLVCallLedger::recordRelease(const Key& key, const Entry& e, const std::string& reason) {
    released_.push_back(SLVReleasedCall{SLVOpenCall{key.first, key.second, e.feature, e.method}, reason, e.stream});
    while (released_.size() > kCallsRemembered) released_.pop_front();
}

// Takes back one opening without an answer and notes the reason. If that was the last one, a later
// answer gets Again. A call that is unknown or already answered is left alone and not noted.
void SLVCallLedger::release(const std::string& frameID, const std::string& callbackId, const std::string& reason) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(Key{frameID, callbackId});
    if (it == entries_.end() || it->second.open == 0) return;
    --it->second.open;
    recordRelease(it->first, it->second, reason);
}

// The id is remembered even if the frame had no calls, so its late answers are dropped silently
// until open uses the id again.
void SLVCallLedger::closeFrame(const std::string& frameID) {
    std::lock_guard lock(mutex_);
    closedFrames_.insert(frameID);
    for (auto& [key, e] : entries_) {
        if (key.first != frameID || e.open == 0) continue;
        // All openings end together: a call opened twice leaves a single release record.
        e.open = 0;
        recordRelease(key, e, "frame closed");
    }
}

std::vector<SLVOpenCall> SLVCallLedger::openCalls(bool streams) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint64_t, SLVOpenCall>> open;
    for (const auto& [key, e] : entries_)
        if (e.open > 0 && e.stream == streams)
            open.push_back({e.seq, SLVOpenCall{key.first, key.second, e.feature, e.method}});
    // The entries are looked up by key, not by age, so the sequence number restores the order of
    // opening. A call opened again counts from its latest opening.
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SLVOpenCall> out;
    out.reserve(open.size());
    for (auto& [seq, c] : open) out.push_back(std::move(c));
    return out;
}

std::vector<SLVOpenCall> SLVCallLedger::unanswered() const { return openCalls(false); }

std::vector<SLVOpenCall> SLVCallLedger::openStreams() const { return openCalls(true); }

std::vector<SLVReleasedCall> SLVCallLedger::released() const {
    std::lock_guard lock(mutex_);
    return {released_.begin(), released_.end()};
}

// nextSeq_ is not reset, so numbers keep rising across a clear.
void SLVCallLedger::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
    released_.clear();
    closedFrames_.clear();
    forgotOpenCalls_ = false;
}

// Runs with the mutex held by open. Going well below the limit means the full scan isn't repeated
// for each new call.
void SLVCallLedger::trim() {
    if (entries_.size() <= kCallsRemembered) return;
    // Down to three quarters at once, answered calls first (they are kept
    // only to refuse a late second answer), oldest first; an order entry
    // whose call was opened again since is stale and only dropped.
    const std::size_t target = kCallsRemembered / 4 * 3;
    std::deque<std::pair<std::uint64_t, Key>> kept;
    for (const auto& item : order_) {
        auto it = entries_.find(item.second);
        if (it == entries_.end() || it->second.seq != item.first) continue;
        if (entries_.size() > target && it->second.open == 0) {
            entries_.erase(it);
            continue;
        }
        kept.push_back(item);
    }
    // Reached with entries to spare only when the open calls alone exceed the target. The oldest
    // are then given up, and the flag makes answer lenient towards unknown ids from then on.
    while (entries_.size() > target && !kept.empty()) {
        auto it = entries_.find(kept.front().second);
        if (it != entries_.end()) {
            forgotOpenCalls_ = true;
            entries_.erase(it);
        }
        kept.pop_front();
    }
    // The new list has lost the stale items and those of erased entries, leaving one item for each
    // call still held.
    order_.swap(kept);
}

// Clears the core, its ledger and the mediator. The screen state and the application environments
// have resets of their own and are not touched here.
void SLVCore::resetForTesting() {
    SLVCore& core = Instance();
    core.initialized_ = false;
    core.started_ = false;
    core.runMode_ = 0;
    core.launchOptions_ = nullptr;
    core.delegate_.reset();
    core.settings_.reset();
    core.appManager_.clear();
    core.lockScreen_ = false;
    core.loadingPageShown_ = false;
    core.isOauthPayShare_ = false;
    QVUnityHandleMediator::resetForTesting();
    core.containerView_.reset();
    core.presentingController_.reset();
    core.items_.clear();
    core.callbacks_.clear();
    core.sysEvents_.clear();
    // With no sink set, admitted answers gather in callbacks_ again.
    core.sink_ = nullptr;
    core.recordWithSink_ = true;
    core.ledger_.clear();
    core.safeAreaUpdates_ = 0;
    core.netInfo_ = {};
}
