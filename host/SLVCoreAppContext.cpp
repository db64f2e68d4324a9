#include "host/SLVCoreAppContext.hpp"

#include <algorithm>

#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/NotificationCenter.hpp"

void SLVFeatureList::load(const nlohmann::json& features) {
    if (!features.is_object()) return;
    for (auto it = features.begin(); it != features.end(); ++it) {
        Info info;
        if (it->is_string()) {
            info.className = it->get<std::string>();
        } else if (it->is_object()) {
            if (auto c = it->find("class"); c != it->end() && c->is_string()) info.className = c->get<std::string>();
            if (auto e = it->find("extends"); e != it->end() && e->is_array())
                for (const auto& x : *e)
                    if (x.is_string()) info.extends.push_back(x.get<std::string>());
            if (auto o = it->find("options"); o != it->end() && o->is_object()) info.options = *o;
        }
        if (!info.className.empty()) features_[it.key()] = std::move(info);
    }
}

const SLVFeatureList::Info* SLVFeatureList::getPuginInfo(const std::string& feature) const {
    auto it = features_.find(feature);
    return it == features_.end() ? nullptr : &it->second;
}

std::vector<std::string> SLVFeatureList::features() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : features_) out.push_back(k);
    return out;
}

std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::createFrame(const std::string& url, const nlohmann::json& options,
                                                               const std::string& frameID, const std::string& name) {
    std::string id = frameID;
    if (id.empty() || getFrameByIDWithOutClosing(id)) {
        do {
            id = "W" + std::to_string(nextID_++);
        } while (getFrameByIDWithOutClosing(id));
    }
    auto frame = std::make_shared<SLVCoreAppFrame>(id, name);
    platform::ObjectRuntime::shared().adopt(*frame, "SLVCoreAppFrame");
    if (options.is_object()) frame->options = options;
    if (!url.empty()) frame->webEngine().loadURL(url);
    frames_.push_back(frame);
    return frame;
}

std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::getFrameByIDWithOutClosing(const std::string& id) const {
    for (const auto& f : frames_)
        if (f->frameID() == id) return f;
    return nullptr;
}

std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::getFrameByID(const std::string& id) const {
    auto f = getFrameByIDWithOutClosing(id);
    return f && !f->closed ? f : nullptr;
}

std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::getFrameByName(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (const auto& f : frames_)
        if (!f->closed && f->name() == name) return f;
    return nullptr;
}

std::vector<std::shared_ptr<SLVCoreAppFrame>> SLVCoreAppWindow::allFrames() const {
    std::vector<std::shared_ptr<SLVCoreAppFrame>> out;
    for (const auto& f : frames_)
        if (!f->closed) out.push_back(f);
    return out;
}

void SLVCoreAppWindow::showFrame(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame || frame->closed) return;
    frame->visible = true;
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameDidShowNotificationKey, frame.get());
}

void SLVCoreAppWindow::hideFrame(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame || frame->closed) return;
    frame->visible = false;
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameDidHideNotificationKey, frame.get());
}

void SLVCoreAppWindow::closeFrame(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame || frame->closed) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(SLVCoreAppFrameWillCloseNotificationKey, frame.get());
    for (const auto& plugin : owner_.allPlugins()) plugin->onAppFrameWillClose(frame);
    frame->closed = true;
    frame->visible = false;
    owner_.dropPluginsOfFrame(frame->frameID());
    center.post(SLVCoreAppFrameDidCloseNotificationKey, frame.get());
    frames_.erase(std::remove(frames_.begin(), frames_.end(), frame), frames_.end());
}

SLVCoreAppContext::SLVCoreAppContext() { platform::ObjectRuntime::shared().adopt(*this, "SLVCoreAppContext"); }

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
    plugin->setFeatureName(feature);
    auto self = std::static_pointer_cast<SLVCoreAppContext>(shared_from_this());
    plugin->initWithWebView(frame, self);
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
