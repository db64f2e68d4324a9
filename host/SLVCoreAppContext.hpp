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

#include "host/H5CoreWebviewCreateOptins.hpp"
#include "host/H5CoreWebviewGroup.hpp"
#include "host/PGObject.hpp"
#include "host/SLVAppInfo.hpp"
#include "host/SLVCoreAnimationDelegate.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVFeatureList.hpp"

class PGPlugin;
class SLVCoreAppFrame;
namespace platform {
class UIView;
struct CGRect;
}  // namespace platform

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
