/*
 * Finds or creates the plugin object that serves a feature for a page, and creates the pages' web
 * views. The feature list turns a feature into a class name, the class makes an instance on first
 * use, and a map keyed by frame id and class keeps it until the frame's plugins, or all plugins,
 * are dropped. Lookups by getPluginObjFromName read the same map but never add to it.
 */
#include "host/SLVCoreAppContext.hpp"

#include <algorithm>

#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"

SLVCoreAppContext::SLVCoreAppContext() { platform::ObjectRuntime::shared().adopt(*this, "SLVCoreAppContext"); }

void SLVCoreAppContext::setMainFrame(const std::shared_ptr<SLVCoreAppFrame>& f) {
    mainFrame_ = f;
    if (f) {
        f->kind = 0;
        // Only an unset belongTo (0) becomes 1; a frame already attached as a child (2) keeps its
        // value.
        if (f->belongTo == 0) f->belongTo = 1;
    }
}

std::shared_ptr<SLVCoreAppFrame> SLVCoreAppContext::createWebview(const std::string& url,
                                                                  const H5CoreWebviewCreateOptins& options) {
    auto frame = window_.createFrame(std::string(), options.styels, options.UUID, options.name);
    frame->openerID = options.openedWebviewId;
    frame->baseURL = options.baseURL;
    // Without immediatelyLoad the address is only stored and no load begins here.
    if (!options.immediatelyLoad) frame->pendingURL = url;
    else if (!url.empty()) frame->navigate(url);
    return frame;
}

std::shared_ptr<PGPlugin> SLVCoreAppContext::pluginFor(const std::string& feature,
                                                       const std::shared_ptr<SLVCoreAppFrame>& frame) {
    const auto* info = features_.getPuginInfo(feature);
    if (!info || !frame) return nullptr;
    auto key = std::make_pair(frame->frameID(), info->className);
    if (auto it = plugins_.find(key); it != plugins_.end()) return it->second;
    platform::ClassInfo* cls = platform::classFromString(info->className);
    if (!cls) return nullptr;
    auto plugin = std::dynamic_pointer_cast<PGPlugin>(cls->createInstance());
    if (!plugin) return nullptr;
    // Runs for a new instance only, so features sharing a class get the name of the one that asked
    // first.
    plugin->setFeatureName(feature);
    auto self = std::static_pointer_cast<SLVCoreAppContext>(shared_from_this());
    plugin->initWithWebView(frame, self);
    // Stored before onAppStarted, so a lookup made during that call finds this instance.
    plugins_[key] = plugin;
    // A plugin created once the application runs still hears that it started.
    if (SLVCore::Instance().started()) plugin->onAppStarted(SLVCore::Instance().launchOptions());
    return plugin;
}

std::shared_ptr<PGPlugin> SLVCoreAppContext::getPluginObjFromName(const std::string& feature,
                                                                  const std::string& frameID) const {
    const auto* info = features_.getPuginInfo(feature);
    if (!info) return nullptr;
    auto it = plugins_.find(std::make_pair(frameID, info->className));
    return it == plugins_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<PGPlugin>> SLVCoreAppContext::allPlugins() const {
    std::vector<std::shared_ptr<PGPlugin>> out;
    // Copying the pointers lets a caller loop while plugins are created or dropped.
    for (const auto& [k, p] : plugins_) out.push_back(p);
    return out;
}

void SLVCoreAppContext::dropPluginsOfFrame(const std::string& frameID) {
    for (auto it = plugins_.begin(); it != plugins_.end();) {
        if (it->first.first == frameID) it = plugins_.erase(it);
        else ++it;
    }
}

void SLVCoreAppContext::dropAllPlugins() { plugins_.clear(); }
