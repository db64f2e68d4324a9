/*
 * Builds a list of share services from class names in a bundled property list and hands calls to
 * one of them by type. The list is made at the first request for it, and a service gets the
 * manager's frame, app context and error URL before its doInit runs. send sets the frame again
 * before it passes a call on, so the service works with the manager's current one.
 */
#include "plugins/commerce/share/QVFAPPShareManager.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "platform/Bundle.hpp"
#include "platform/PropertyList.hpp"

nlohmann::json QVFAPPShareManager::supportShare() const {
    const auto path = platform::Bundle::mainBundle().resourcePath("SylvaneApi.bundle") / "feature.plist";
    auto plist = platform::readPropertyListFile(path.string());
    if (!plist || !plist->is_object()) return nullptr;
    auto share = plist->find("Share");
    if (share == plist->end() || !share->is_object()) return nullptr;
    auto extend = share->find("extend");
    if (extend == share->end() || !extend->is_object()) return nullptr;
    return *extend;
}

void QVFAPPShareManager::loadServices() {
    if (listMade_) return;
    // Set before the registry is read, so a missing or malformed file is not tried again by this
    // manager.
    listMade_ = true;
    shareServices_.reserve(3);
    const auto classes = supportShare();
    if (!classes.is_object()) return;
    // A range loop over a JSON object yields its values, so className is the class name and the
    // type key plays no part.
    for (const auto& className : classes) {
        auto service = instantiateService(className);
        if (!service) continue;
        service->setJSFrameContext(JSFrameContext());
        service->setAppContext(appContext());
        service->setErrorURL(errorURL());
        service->commonPath = PTPathUtil::runtimeDataPath();
        service->doInit();
        service->setName(name());
        service->setContent(service->note);
        if (service->nativeClient || service->type == "sinaweibo") shareServices_.push_back(std::move(service));
    }
}

const std::vector<std::shared_ptr<PGShare>>& QVFAPPShareManager::getServices() {
    loadServices();
    return shareServices_;
}

void QVFAPPShareManager::send(const PGMethod& m) {
    auto service = getShareObjectByType(PGPluginParamHelper::getString(m.arguments, 1));
    if (!service) return;
    service->setJSFrameContext(JSFrameContext());
    service->send(m);
}
