#pragma once
// The app-list setting the gateway pushes, process-wide and guarded by one
// mutex: its version text, its list (kept as the gateway gave it) and
// whether a request for it is under way.
#include <string>

#include <nlohmann/json.hpp>

namespace apsec {

class ASSApplistModel {
public:
    static constexpr const char* kAppSchemeVersion = "appschemeversion";
    static constexpr const char* kAppSchemeList = "appschemelist";

    static std::string getAppSchemeVersion();
    static void setAppSchemeVersion(const std::string& version);
    static nlohmann::json getAppSchemeList();
    static void setAppSchemeList(const nlohmann::json& list);
    static bool isInRequest();
    static void setIsInRequest(bool inRequest);

    // Reads the stored setting; a missing or damaged record leaves the model
    // as it is, and a version that is not a text is ignored.
    static void initializeSettings();
    // Stores {"appschemeversion", "appschemelist"}; false when nothing was stored.
    static bool saveSetting();
    // Version and list "", not in request. Not saved.
    static void clearSetting();
};

}  // namespace apsec
