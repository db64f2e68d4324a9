#pragma once
// The engine: set-up, start, system events, settings, the running
// application, callbacks to pages, block runners and the item store.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/SLVPluginResult.hpp"
#include "platform/BoundedRecord.hpp"

class SLVCoreAppContext;
class PGPlugin;
namespace platform {
class UIView;
class UIViewController;
}  // namespace platform

// Host globals: the process's arguments.
extern int _kivArgc;
extern char** _kivArgv;

// System event codes.
enum SLVSysEvent {
    SLVSysEventEnterBackground = 2,
    SLVSysEventEnterForeground = 3,
    SLVSysEventOpenURL = 5,
    SLVSysEventMemoryWarning = 10,
    SLVSysEventOrientationChanged = 11,
    SLVSysEventFullScreenChanged = 13,
    SLVSysEventShortcutItem = 14,
    SLVSysEventWillResignActive = 15,
    SLVSysEventDidBecomeActive = 16,
    SLVSysEventContinueUserActivity = 21,
};

inline constexpr const char* SLVCoreOpenUrlNotification = "SLVCoreOpenUrlNotification";
inline constexpr const char* SLVCoreOpenUniversalLinksNotification = "SLVCoreOpenUniversalLinksNotification";

// What the engine asks of the application's shell.
class SLVCoreDelegate {
public:
    virtual ~SLVCoreDelegate() = default;
    virtual bool getStatusBarHidden() = 0;
    virtual void setStatusBarHidden(bool hidden) = 0;
    virtual long long getStatusBarStyle() = 0;
    virtual void setStatusBarStyle(long long style) = 0;
    virtual void setHomeIndicatorAutoHidden(bool hidden) = 0;
    virtual void wantsFullScreen(bool flag) = 0;
};

// Interface orientation values and masks.
enum UIInterfaceOrientation {
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeRight = 3,
    UIInterfaceOrientationLandscapeLeft = 4,
};
inline constexpr unsigned long UIInterfaceOrientationMaskPortrait = 1u << 1;
inline constexpr unsigned long UIInterfaceOrientationMaskPortraitUpsideDown = 1u << 2;
inline constexpr unsigned long UIInterfaceOrientationMaskLandscapeRight = 1u << 3;
inline constexpr unsigned long UIInterfaceOrientationMaskLandscapeLeft = 1u << 4;
inline constexpr unsigned long UIInterfaceOrientationMaskAll = 0x1e;

// The engine's settings, read from the application's manifest.
class SLVCoreSettings {
public:
    long long statusBarStyle = 0;
    bool fullScreen = false;
    bool syncDebug = false;
    unsigned long supportedInterfaceOrientations = UIInterfaceOrientationMaskPortrait;
    bool supportsOrientation(long long orientation) const;
    // Reads the "settings" section of a package manifest.
    static std::shared_ptr<SLVCoreSettings> fromManifest(const nlohmann::json& manifest);
};

class SLVCoreAppManager {
public:
    std::shared_ptr<SLVCoreAppContext> getFirstApp() const { return apps_.empty() ? nullptr : apps_.front(); }
    std::vector<std::shared_ptr<SLVCoreAppContext>> apps() const { return apps_; }
    void add(std::shared_ptr<SLVCoreAppContext> app) { apps_.push_back(std::move(app)); }
    void clear() { apps_.clear(); }

private:
    std::vector<std::shared_ptr<SLVCoreAppContext>> apps_;
};

// One answer sent to a page.
struct SLVCallbackRecord {
    std::string frameID;
    std::string callbackId;
    int status = 1;
    bool keepCallback = false;
    nlohmann::json payload;
};

// A page call whose callback id the host opened and that has not had its
// final answer yet.
struct SLVOpenCall {
    std::string frameID;
    std::string callbackId;
    std::string feature;
    std::string method;
};

// A call let go without a final answer, and why.
struct SLVReleasedCall {
    SLVOpenCall call;
    std::string reason;
    bool stream = false;
};

// The host's hold on page calls. Each asynchronous call opens its callback
// id on entry; an answer without keep-callback closes it. A stream (a
// listener, a watch) opens its id when it is registered and keeps it through
// all its answers until its final one or its release. The verdict on an
// answer:
// - deliver: its call is open;
// - again: its call was already answered or let go (a defect);
// - never opened: the host never saw the id (a defect);
// - frame closed: its page is gone, or it names no page (dropped without a
//   word).
// Only the latest calls are remembered. Safe from any thread.
class SLVCallLedger {
public:
    enum class Verdict { Deliver, Again, NeverOpened, FrameClosed };

    void open(const std::string& frameID, const std::string& callbackId, const std::string& feature,
              const std::string& method, bool stream = false);
    // Registers a stream on an id; an id the call that registers it already
    // opened stays that call's.
    void openStream(const std::string& frameID, const std::string& callbackId, const std::string& feature,
                    const std::string& method);
    // Counts an answer. `call` receives the call's description when known.
    Verdict answer(const std::string& frameID, const std::string& callbackId, bool final, SLVOpenCall* call = nullptr);
    // Closes a callback id without an answer; `reason` says why.
    void release(const std::string& frameID, const std::string& callbackId, const std::string& reason);
    // Lets go of every open call of a closing frame; later answers to the
    // frame are dropped.
    void closeFrame(const std::string& frameID);
    // The calls still open, oldest first; streams are not waiting for an
    // answer and are listed apart.
    std::vector<SLVOpenCall> unanswered() const;
    std::vector<SLVOpenCall> openStreams() const;
    // The calls let go without a final answer, oldest first (the latest
    // kCallsRemembered).
    std::vector<SLVReleasedCall> released() const;
    void clear();

    static constexpr std::size_t kCallsRemembered = 65536;

private:
    using Key = std::pair<std::string, std::string>;
    struct Entry {
        std::size_t open = 0;
        bool stream = false;
        std::uint64_t seq = 0;
        std::string feature;
        std::string method;
    };
    void trim();
    std::vector<SLVOpenCall> openCalls(bool streams) const;
    void recordRelease(const Key& key, const Entry& e, const std::string& reason);
    mutable std::mutex mutex_;
    std::map<Key, Entry> entries_;
    std::deque<std::pair<std::uint64_t, Key>> order_;
    std::deque<SLVReleasedCall> released_;
    std::set<std::string> closedFrames_;
    std::uint64_t nextSeq_ = 0;
    // An open call was forgotten to keep the ledger bounded: an answer to an
    // unknown id may be its, and is let through.
    bool forgotOpenCalls_ = false;
};

struct SLVSysEventRecord {
    int code = 0;
    nlohmann::json object;
    bool classMethod = true;
};

class SLVCore {
public:
    static SLVCore& Instance();

    // Engine set-up: reads the application package of the main bundle.
    static bool initEngineWihtOptions(const nlohmann::json& options, int runMode,
                                      std::weak_ptr<SLVCoreDelegate> delegate);
    static bool handleSysEvent(int code, const nlohmann::json& object);
    static void destoryEngine();

    bool start();
    bool started() const { return started_; }
    bool handleSysEvent_(int code, const nlohmann::json& object);  // the instance method
    bool initialized() const { return initialized_; }

    int runMode() const { return runMode_; }
    const nlohmann::json& launchOptions() const { return launchOptions_; }
    std::shared_ptr<SLVCoreSettings> settings() const { return settings_; }
    void setSettings(std::shared_ptr<SLVCoreSettings> s) { settings_ = std::move(s); }
    SLVCoreAppManager& appManager() { return appManager_; }
    std::shared_ptr<SLVCoreDelegate> delegate() const { return delegate_.lock(); }

    bool lockScreen() const { return lockScreen_; }
    void setLockScreen(bool v) { lockScreen_ = v; }
    void setContainerView(std::shared_ptr<platform::UIView> view) { containerView_ = std::move(view); }
    std::shared_ptr<platform::UIView> containerView() const { return containerView_; }
    void setPersentViewController(std::weak_ptr<platform::UIViewController> vc) { presentingController_ = std::move(vc); }
    std::shared_ptr<platform::UIViewController> persentViewController() const { return presentingController_.lock(); }
    // Set just before a payment, login or share request leaves the application.
    void setIsOauth_Pay_Share(bool v) { isOauthPayShare_ = v; }
    bool isOauth_Pay_Share() const { return isOauthPayShare_; }
    void showLoadingPage() { loadingPageShown_ = true; }
    bool loadingPageShown() const { return loadingPageShown_; }

    // Block runners.
    void runInMainThread(std::function<void()> block);
    void runInBackgroud(std::function<void()> block);
    void runInBackgroudConcurrent(std::function<void()> block);
    void syncRunInMainThread(const std::function<void()>& block);

    // Item store shared by plugins.
    nlohmann::json getItemForKey(const std::string& key) const;
    void setItem(const nlohmann::json& item, const std::string& key);

    // Sends a result to a page's callback (main thread; posted when called elsewhere).
    void sendCallback(const std::string& frameID, const std::string& callbackId,
                      const std::shared_ptr<SLVPluginResult>& result);
    // The same for an answer already in its record, which is moved along, not copied.
    void sendCallback(SLVCallbackRecord record);
    // The same for an answer whose payload stays with the caller: the sink
    // only reads it, and a record the engine keeps is a copy. A plugin that
    // answers with one large value again and again (a download's text so
    // far) sends it without a copy each time where nothing keeps it.
    void lendCallback(SLVCallbackRecord& record);
    // Opens the callback id of an asynchronous page call being dispatched
    // (the plugin base does it for every such call), or of a stream.
    void openCallback(const std::string& frameID, const std::string& callbackId, const std::string& feature,
                      const std::string& method, bool stream = false);
    // Registers a stream on an id (`PGCallbackStream::open`).
    void openStream(const std::string& frameID, const std::string& callbackId, const std::string& feature = "",
                    const std::string& method = "");
    // Closes a callback id without answering it: a listener removed, a
    // request the page aborted, the other id of a call answered through one
    // of two. `reason` is kept with the released call.
    void forgetCallback(const std::string& frameID, const std::string& callbackId,
                        const std::string& reason = "released");
    // A frame is closing: its open calls are let go (a closing page hears
    // nothing more) and answers arriving later are dropped.
    void releaseFrame(const std::string& frameID);
    // Answers to callbacks the page handed over as functions of its own (the
    // reflection bridge's implemented methods and blocks): they are called
    // any number of times and are held by nobody. Every other answer must be
    // to an id the host opened.
    void sendToPageFunction(const std::string& frameID, const std::string& callbackId,
                            const std::shared_ptr<SLVPluginResult>& result);
    // The calls of the run that never got their final answer, oldest first.
    std::vector<SLVOpenCall> unansweredCalls() const { return ledger_.unanswered(); }
    std::vector<SLVOpenCall> openStreams() const { return ledger_.openStreams(); }
    std::vector<SLVReleasedCall> releasedCalls() const { return ledger_.released(); }
    using CallbackSink = std::function<void(const SLVCallbackRecord&)>;
    // Every answer delivered also goes to the sink. `keepRecord` false: while
    // this sink is set the engine keeps no record of answers (the executable's
    // driver, which writes them out).
    void setCallbackSink(CallbackSink sink, bool keepRecord = true) {
        sink_ = std::move(sink);
        recordWithSink_ = keepRecord;
    }

    // Safe area: the application window's insets, which are the device's.
    struct EdgeInsets {
        double top = 0, left = 0, bottom = 0, right = 0;
    };
    void updateSafeArea() { ++safeAreaUpdates_; }
    EdgeInsets windowSafeAreaInsets() const;
    int safeAreaUpdates() const { return safeAreaUpdates_; }
    // Network facts: netType 1 is "no network".
    struct NetInfo {
        int netType = 3;
    };
    NetInfo& netInfo() { return netInfo_; }

    // Test handles: the latest answers and system events, bounded by count
    // and by bytes (kRecordCount and kRecordBytes of each; after trimming, at
    // least half of either).
    static constexpr std::size_t kRecordCount = 8192;
    static constexpr std::size_t kRecordBytes = 64u << 20;
    const std::vector<SLVCallbackRecord>& callbacks() const { return callbacks_.entries(); }
    std::size_t callbackRecordBytes() const { return callbacks_.bytes(); }
    void clearCallbacks() { callbacks_.clear(); }
    const std::vector<SLVSysEventRecord>& sysEvents() const { return sysEvents_.entries(); }
    static void resetForTesting();

private:
    SLVCore() = default;
    bool dispatchSysEvent(int code, const nlohmann::json& object);
    void loadApplication();
    void deliverCallback(SLVCallbackRecord record, bool held);
    // Whether the ledger lets an answer through (a defect is reported when not).
    bool admitCallback(const SLVCallbackRecord& record, bool held);

    bool initialized_ = false;
    bool started_ = false;
    int runMode_ = 0;
    nlohmann::json launchOptions_;
    std::weak_ptr<SLVCoreDelegate> delegate_;
    std::shared_ptr<SLVCoreSettings> settings_;
    SLVCoreAppManager appManager_;
    bool lockScreen_ = false;
    bool loadingPageShown_ = false;
    bool isOauthPayShare_ = false;
    std::shared_ptr<platform::UIView> containerView_;
    std::weak_ptr<platform::UIViewController> presentingController_;
    mutable std::mutex itemsMutex_;
    std::map<std::string, nlohmann::json> items_;
    platform::BoundedRecord<SLVCallbackRecord> callbacks_{kRecordCount, kRecordBytes, [](const SLVCallbackRecord& r) {
        return sizeof(r) + r.frameID.size() + r.callbackId.size() + platform::approximateBytes(r.payload);
    }};
    platform::BoundedRecord<SLVSysEventRecord> sysEvents_{kRecordCount, kRecordBytes, [](const SLVSysEventRecord& r) {
        return sizeof(r) + platform::approximateBytes(r.object);
    }};
    CallbackSink sink_;
    bool recordWithSink_ = true;
    SLVCallLedger ledger_;
    int safeAreaUpdates_ = 0;
    NetInfo netInfo_;
};
