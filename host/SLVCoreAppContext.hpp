#pragma once
// One running application: its ids and paths, its feature list, its frames
// (the window manager) and the plugin instances created for its pages.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"

class PGPlugin;
class SLVCoreAppFrame;
namespace platform {
class UIView;
struct CGRect;
}  // namespace platform

// Hears the end of window and web-view animations.
class SLVCoreAnimationDelegate {
public:
    virtual ~SLVCoreAnimationDelegate() = default;
    virtual void animationDidEnd(bool finished, const std::string& context) = 0;
    virtual void webViewAnimationDidEnd(const std::string& webviewId, const std::string& viewUUID, bool finished,
                                        const std::string& context) = 0;
};

// Options of a new web view.
struct H5CoreWebviewCreateOptins {
    std::string baseURL;
    std::string UUID;
    std::string name;
    nlohmann::json styels = nlohmann::json::object();
    std::string openedWebviewId;
    bool immediatelyLoad = true;
};

// A group of web views shown as pages of one container.
class H5CoreWebviewGroup {
public:
    std::string groupID;
    nlohmann::json options = nlohmann::json::object();
    std::vector<std::string> webviews;
    long long selectIndex = 0;
    // Selects a page and announces it (H5CoreWebviewGroupSelectchanged).
    void setSelectIndex(long long index);
};

struct SLVAppInfo {
    std::string appID;
    std::string name;
    std::string version;
    std::filesystem::path wwwPath;
    std::filesystem::path documentPath;
    std::filesystem::path dataPath;
    std::filesystem::path logPath;
    std::string launchPath;  // page of the launch web view, relative to www
};

// Feature name → plugin class and the feature's extended names.
class SLVFeatureList {
public:
    struct Info {
        std::string className;
        std::vector<std::string> extends;
        // "extends" given as a dictionary: name → class name.
        std::map<std::string, std::string> extendClasses;
        nlohmann::json options = nlohmann::json::object();
    };
    // Reads {"Feature": {"class": "...", "extends": [...]}} or {"Feature": "Class"}.
    void load(const nlohmann::json& features);
    const Info* getPuginInfo(const std::string& feature) const;
    std::vector<std::string> features() const;
    void set(const std::string& feature, Info info) { features_[feature] = std::move(info); }

private:
    std::map<std::string, Info> features_;
};

// The window manager: every frame of the application.
class SLVCoreAppWindow {
public:
    explicit SLVCoreAppWindow(class SLVCoreAppContext& owner) : owner_(owner) {}

    // Creates a frame; an empty id gets a fresh unique one.
    std::shared_ptr<SLVCoreAppFrame> createFrame(const std::string& url, const nlohmann::json& options,
                                                 const std::string& frameID = "", const std::string& name = "");
    std::shared_ptr<SLVCoreAppFrame> getFrameByID(const std::string& id) const;   // not closed
    std::shared_ptr<SLVCoreAppFrame> getFrameByIDWithOutClosing(const std::string& id) const;
    std::shared_ptr<SLVCoreAppFrame> getFrameByName(const std::string& name) const;
    std::vector<std::shared_ptr<SLVCoreAppFrame>> allFrames() const;  // creation order, open ones
    void showFrame(const std::shared_ptr<SLVCoreAppFrame>& frame);
    void hideFrame(const std::shared_ptr<SLVCoreAppFrame>& frame);
    // Tells the frame's plugins, posts the close notification, forgets the frame.
    void closeFrame(const std::shared_ptr<SLVCoreAppFrame>& frame);

    // Animated forms. Every animation is recorded in `animations()`.
    void showFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType, double duration,
                   const std::shared_ptr<SLVCoreAppFrame>& assignFrame,
                   const std::shared_ptr<SLVCoreAppFrame>& behindFrame,
                   const std::weak_ptr<SLVCoreAnimationDelegate>& delegate, const std::string& context);
    void hideFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType, double duration);
    void closeFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType, double duration);
    // Whether the host delays a re-show of a visible frame; a delayed re-show
    // answers the delegate with `context` when it has run.
    bool delayShowFrame(const std::shared_ptr<SLVCoreAppFrame>& frame,
                        const std::weak_ptr<SLVCoreAnimationDelegate>& delegate = {},
                        const std::string& context = "");
    bool delaysReshow = false;
    void setFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, bool visiable);
    void removeFrameFromParent(const std::shared_ptr<SLVCoreAppFrame>& frame);
    // Drops pending animation answers to the delegate.
    void removeShowDelegate(const SLVCoreAnimationDelegate* delegate);

    std::shared_ptr<SLVCoreAppFrame> getTopWebview() const;
    std::vector<std::shared_ptr<SLVCoreAppFrame>> getDisplayFrames() const;
    // Descriptors of the frames a frame opened.
    nlohmann::json getOpendFrameAllInfo(const std::string& frameID) const;
    // The frame behind a notification object (also a frame being closed).
    std::shared_ptr<SLVCoreAppFrame> frameForObject(const void* object) const;

    // Native views the host knows by id.
    void registerNativeView(const std::string& viewID, const std::shared_ptr<platform::UIView>& view);
    std::shared_ptr<platform::UIView> getNativeViewById(const std::string& viewID) const;

    // Groups.
    std::shared_ptr<H5CoreWebviewGroup> createWebviewGroup(const nlohmann::json& options, const std::string& groupID,
                                                           const std::vector<std::shared_ptr<SLVCoreAppFrame>>& webviews);
    std::shared_ptr<H5CoreWebviewGroup> getWebviewGroupByID(const std::string& groupID) const;
    void appendWebviewGroup(const std::string& groupID, const std::shared_ptr<SLVCoreAppFrame>& webview);

    void dragWebview(const std::shared_ptr<SLVCoreAppFrame>& frame, const nlohmann::json& options,
                     const std::string& bindWebview, const std::string& triggerWebview, const std::string& callbackId);
    void animationWithWebview(const nlohmann::json& animation, const nlohmann::json& followAnimation,
                              const std::weak_ptr<SLVCoreAnimationDelegate>& delegate, const std::string& context,
                              const std::string& webviewID);

    // Recorded animations: {"op", "frame", "type", "duration"}.
    const std::vector<nlohmann::json>& animations() const { return animations_; }

private:
    void scheduleAnimationEnd(double seconds, const std::weak_ptr<SLVCoreAnimationDelegate>& delegate,
                              std::function<void(SLVCoreAnimationDelegate&)> call);

    SLVCoreAppContext& owner_;
    std::vector<std::shared_ptr<SLVCoreAppFrame>> frames_;
    std::vector<std::string> showOrder_;
    std::map<std::string, std::weak_ptr<platform::UIView>> nativeViews_;
    std::map<std::string, std::shared_ptr<H5CoreWebviewGroup>> groups_;
    std::vector<nlohmann::json> animations_;
    std::vector<std::pair<std::uint64_t, const SLVCoreAnimationDelegate*>> pendingAnimations_;
    unsigned long nextID_ = 1;
};

class SLVCoreAppContext : public PGObject {
public:
    SLVCoreAppContext();

    SLVAppInfo& appInfo() { return info_; }
    const SLVAppInfo& appInfo() const { return info_; }
    SLVFeatureList& featureList() { return features_; }
    SLVCoreAppWindow& appWindow() { return window_; }
    const nlohmann::json& manifest() const { return manifest_; }
    void setManifest(nlohmann::json m) { manifest_ = std::move(m); }

    std::shared_ptr<SLVCoreAppFrame> mainFrame() const { return mainFrame_.lock(); }
    // The launch web view (kind 0, a top-level window).
    void setMainFrame(const std::shared_ptr<SLVCoreAppFrame>& f);

    // Creates a web view for a page.
    std::shared_ptr<SLVCoreAppFrame> createWebview(const std::string& url, const H5CoreWebviewCreateOptins& options);
    std::shared_ptr<SLVCoreAppFrame> secondWebview() const { return secondWebview_.lock(); }
    void setSecondWebview(const std::shared_ptr<SLVCoreAppFrame>& f) { secondWebview_ = f; }
    std::shared_ptr<SLVCoreAppFrame> directPageWebview() const { return directPageWebview_.lock(); }
    void setDirectPageWebview(const std::shared_ptr<SLVCoreAppFrame>& f) { directPageWebview_ = f; }
    bool isFerryApp = false;

    // Synchronous calls into native-rendered page instances; null without a handler.
    using NativeModuleHandler = std::function<nlohmann::json(const nlohmann::json& payload, const std::string& instance)>;
    void setNativeModuleHandler(NativeModuleHandler h) { nativeModuleHandler_ = std::move(h); }
    nlohmann::json callNativeModuleSyncWithPayload(const nlohmann::json& payload, const std::string& instance) const {
        return nativeModuleHandler_ ? nativeModuleHandler_(payload, instance) : nlohmann::json(nullptr);
    }

    // The plugin serving `feature` for `frame`, created on first use. nullptr
    // when the feature is unknown or its class is not registered.
    std::shared_ptr<PGPlugin> pluginFor(const std::string& feature, const std::shared_ptr<SLVCoreAppFrame>& frame);
    // The existing plugin of a feature for a frame (no creation).
    std::shared_ptr<PGPlugin> getPluginObjFromName(const std::string& feature, const std::string& frameID) const;
    // Every live plugin instance (life-cycle delivery).
    std::vector<std::shared_ptr<PGPlugin>> allPlugins() const;
    void dropPluginsOfFrame(const std::string& frameID);
    void dropAllPlugins();

private:
    SLVAppInfo info_;
    SLVFeatureList features_;
    SLVCoreAppWindow window_{*this};
    nlohmann::json manifest_ = nlohmann::json::object();
    std::weak_ptr<SLVCoreAppFrame> mainFrame_;
    std::weak_ptr<SLVCoreAppFrame> secondWebview_;
    std::weak_ptr<SLVCoreAppFrame> directPageWebview_;
    NativeModuleHandler nativeModuleHandler_;
    // (frame id, plugin class) → instance: features sharing a class share the instance.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<PGPlugin>> plugins_;
};
