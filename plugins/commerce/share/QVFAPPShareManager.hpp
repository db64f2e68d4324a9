#pragma once
// The share manager of the host's instant-app share panel. Its registry is
// the runtime's resource bundle ("SylvaneApi.bundle/feature.plist",
// ["Share"]["extend"]: service type → class name) instead of the page's
// feature list, and it keeps only the services the user can share through:
// those whose own app is installed, and "sinaweibo". It serves no page: its
// services answer to empty callback ids. Main thread only.
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/commerce/share/PGShareManager.hpp"

class QVFAPPShareManager : public PGShareManager {
public:
    // The bundle file's ["Share"]["extend"] dictionary; null when the file is
    // missing, unreadable or has no such dictionary.
    nlohmann::json supportShare() const override;
    // Makes the service list once: every class named by the registry, kept
    // only when usable (see above). Later calls do nothing.
    void loadServices() override;
    // The service list, made on first use.
    using PGShareManager::getServices;
    const std::vector<std::shared_ptr<PGShare>>& getServices();
    // [1] type, [2] message: hands the call to the service of that type with
    // the manager's frame; nothing when there is none.
    void send(const PGMethod& m) override;
    // The panel's messages carry only the app's own icon, named by the host:
    // it is read as given.
    bool mayReadPictureFile(const std::string& path) const override { return true; }

private:
    bool listMade_ = false;
};
