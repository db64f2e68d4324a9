#pragma once
// One running application: its ids and paths, its feature list, its frames
// (the window manager) and the plugin instances created for its pages.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"

class PGPlugin;
class SLVCoreAppFrame;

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

private:
    SLVCoreAppContext& owner_;
    std::vector<std::shared_ptr<SLVCoreAppFrame>> frames_;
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
    void setMainFrame(const std::shared_ptr<SLVCoreAppFrame>& f) { mainFrame_ = f; }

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
    // (frame id, plugin class) → instance: features sharing a class share the instance.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<PGPlugin>> plugins_;
};
