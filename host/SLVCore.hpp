#pragma once
// The engine: set-up, start, system events, settings, the running
// application, callbacks to pages, block runners and the item store.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// The host's hold on page calls: each asynchronous call opens its callback id,
// an answer without keep-callback closes it, and an answer to a closed id is
// refused. Ids the host never saw opened (answers to an opener's events, ...)
// are not held. Only the latest calls are remembered. Safe from any thread.
class SLVCallLedger {
public:
    void open(const std::string& frameID, const std::string& callbackId, const std::string& feature,
              const std::string& method);
    // Counts an answer; false when its call was already answered (the answer
    // must be dropped). `call` receives the call's description when known.
    bool answer(const std::string& frameID, const std::string& callbackId, bool final, SLVOpenCall* call = nullptr);
    // Closes a callback id without an answer (a stream the plugin let go).
    void forget(const std::string& frameID, const std::string& callbackId);
    // The calls still open, oldest first.
    std::vector<SLVOpenCall> unanswered() const;
    void clear();

    static constexpr std::size_t kCallsRemembered = 8192;

private:
    using Key = std::pair<std::string, std::string>;
    struct Entry {
        std::size_t open = 0;
        std::uint64_t seq = 0;
        std::string feature;
        std::string method;
    };
    void trim();
    mutable std::mutex mutex_;
    std::map<Key, Entry> entries_;
    std::deque<std::pair<std::uint64_t, Key>> order_;
    std::uint64_t nextSeq_ = 0;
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
    // Opens the callback id of an asynchronous page call being dispatched
    // (the plugin base does it for every such call).
    void openCallback(const std::string& frameID, const std::string& callbackId, const std::string& feature,
                      const std::string& method);
    // Closes a callback id without answering it.
    void forgetCallback(const std::string& frameID, const std::string& callbackId);
    // The calls of the run that never got their final answer, oldest first.
    std::vector<SLVOpenCall> unansweredCalls() const { return ledger_.unanswered(); }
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
    void deliverCallback(const SLVCallbackRecord& record);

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
