#include "host/SLVCore.hpp"

#include <fstream>

#include "host/PGPlugin.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Sandbox.hpp"

int _kivArgc = 0;
char** _kivArgv = nullptr;

namespace {

// The records of answers and system events are test handles; a long run keeps
// only the latest ones.
constexpr std::size_t kRecordsKept = 4096;

template <class T>
void keepRecord(std::vector<T>& records, const T& record) {
    records.push_back(record);
    if (records.size() > 2 * kRecordsKept)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kRecordsKept));
}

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
    return mask ? mask : UIInterfaceOrientationMaskPortrait;
}

}  // namespace

bool SLVCoreSettings::supportsOrientation(long long orientation) const {
    if (orientation < 1 || orientation > 4) return false;
    return (supportedInterfaceOrientations & (1ul << orientation)) != 0;
}

std::shared_ptr<SLVCoreSettings> SLVCoreSettings::fromManifest(const nlohmann::json& manifest) {
    auto s = std::make_shared<SLVCoreSettings>();
    const nlohmann::json plus = manifest.is_object() ? manifest.value("plus", nlohmann::json::object())
                                                     : nlohmann::json::object();
    if (!plus.is_object()) return s;
    if (auto sb = plus.find("statusbar"); sb != plus.end() && sb->is_object()) {
        auto style = sb->find("style");
        if (style != sb->end() && style->is_string())
            s->statusBarStyle = style->get<std::string>() == "light" ? 1 : 0;
    }
    if (auto fs = plus.find("fullscreen"); fs != plus.end() && fs->is_boolean()) s->fullScreen = fs->get<bool>();
    if (auto sd = plus.find("syncDebug"); sd != plus.end() && sd->is_boolean()) s->syncDebug = sd->get<bool>();
    if (auto so = plus.find("screenOrientation"); so != plus.end()) s->supportedInterfaceOrientations = orientationMask(*so);
    return s;
}

SLVCore& SLVCore::Instance() {
    static SLVCore* core = new SLVCore();
    return *core;
}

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

void SLVCore::loadApplication() {
    const auto& pkg = platform::Bundle::mainBundle().path();
    nlohmann::json manifest = readJSONFile(pkg / "www" / "manifest.json");
    if (!manifest.is_object()) manifest = nlohmann::json::object();
    settings_ = SLVCoreSettings::fromManifest(manifest);

    auto app = std::make_shared<SLVCoreAppContext>();
    SLVAppInfo& info = app->appInfo();
    info.appID = manifest.value("id", "");
    info.name = manifest.value("name", "");
    if (auto v = manifest.find("version"); v != manifest.end() && v->is_object()) info.version = v->value("name", "");
    info.launchPath = manifest.value("launch_path", "index.html");
    info.wwwPath = pkg / "www";
    auto& sandbox = platform::Sandbox::shared();
    const auto appRoot = sandbox.library() / "Pandora" / "apps" / (info.appID.empty() ? "_" : info.appID);
    info.documentPath = appRoot / "doc";
    info.dataPath = appRoot / "data";
    info.logPath = appRoot / "log";
    std::error_code ec;
    for (const auto& dir : {info.documentPath, info.dataPath, info.logPath}) std::filesystem::create_directories(dir, ec);

    app->setManifest(manifest);
    app->featureList().load(readJSONFile(pkg / "features.json"));
    appManager_.clear();
    appManager_.add(app);
}

SLVCore::EdgeInsets SLVCore::windowSafeAreaInsets() const {
    const auto d = platform::Device::currentDevice().profile().safeAreaInsets;
    return EdgeInsets{d.top, d.left, d.bottom, d.right};
}

bool SLVCore::start() {
    auto app = appManager_.getFirstApp();
    if (!app || started_) return false;
    started_ = true;
    const auto& info = app->appInfo();
    auto frame = app->appWindow().createFrame((info.wwwPath / info.launchPath).string(), nlohmann::json::object(),
                                              info.appID.empty() ? "launch" : info.appID);
    app->setMainFrame(frame);
    app->appWindow().showFrame(frame);
    for (const auto& feature : app->featureList().features()) {
        const auto* fi = app->featureList().getPuginInfo(feature);
        if (fi && fi->options.value("autostart", false)) app->pluginFor(feature, frame);
    }
    SLVLocalServer::shared().engineDidStart(info.wwwPath);
    return true;
}

bool SLVCore::handleSysEvent(int code, const nlohmann::json& object) {
    SLVCore& core = Instance();
    keepRecord(core.sysEvents_, SLVSysEventRecord{code, object, true});
    return core.dispatchSysEvent(code, object);
}

bool SLVCore::handleSysEvent_(int code, const nlohmann::json& object) {
    keepRecord(sysEvents_, SLVSysEventRecord{code, object, false});
    return dispatchSysEvent(code, object);
}

bool SLVCore::dispatchSysEvent(int code, const nlohmann::json& object) {
    auto app = appManager_.getFirstApp();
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
    case SLVSysEventOpenURL: {
        nlohmann::json info = nlohmann::json::object();
        if (object.is_array() && !object.empty()) {
            info["url"] = object[0];
            info["options"] = object.size() > 1 ? object[1] : nlohmann::json::object();
        }
        center.post(SLVCoreOpenUrlNotification, nullptr, info);
        return true;
    }
    case SLVSysEventContinueUserActivity: {
        nlohmann::json info = nlohmann::json::object();
        if (object.is_object() && object.contains("webpageURL")) info["url"] = object["webpageURL"];
        center.post(SLVCoreOpenUniversalLinksNotification, nullptr, info);
        return true;
    }
    default:
        return true;
    }
}

void SLVCore::destoryEngine() {
    SLVCore& core = Instance();
    if (auto app = core.appManager_.getFirstApp()) {
        for (const auto& p : app->allPlugins()) p->onAppClose();
        app->dropAllPlugins();
    }
    SLVLocalServer::shared().stop();
    core.started_ = false;
    core.initialized_ = false;
}

void SLVCore::runInMainThread(std::function<void()> block) {
    if (block) platform::MainLoop::shared().async(std::move(block));
}

void SLVCore::runInBackgroud(std::function<void()> block) {
    if (block) platform::MainLoop::shared().runInBackground(std::move(block));
}

void SLVCore::runInBackgroudConcurrent(std::function<void()> block) {
    if (block) platform::MainLoop::shared().runInBackground(std::move(block));
}

void SLVCore::syncRunInMainThread(const std::function<void()>& block) {
    if (block) platform::MainLoop::shared().syncOnMain(block);
}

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
    SLVCallbackRecord record{frameID, callbackId, result->status(), result->keepCallback(), result->payload()};
    auto deliver = [this, record = std::move(record)] {
        keepRecord(callbacks_, record);
        if (sink_) sink_(record);
    };
    if (platform::isMainThread()) deliver();
    else platform::MainLoop::shared().async(deliver);
}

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
    core.containerView_.reset();
    core.presentingController_.reset();
    core.items_.clear();
    core.callbacks_.clear();
    core.sysEvents_.clear();
    core.sink_ = nullptr;
    core.safeAreaUpdates_ = 0;
    core.netInfo_ = {};
}
