#pragma once
// The gateway switches, process-wide and guarded by one mutex; any thread
// may read or set them. They are loaded from their keychain record once per
// process (initializeSettings) and saved when a gateway answer changes them.
#include <nlohmann/json.hpp>

namespace apsec {

class ASSSettingModel {
public:
    static constexpr const char* kVkeyTokenOn = "vkeytokenon";
    static constexpr const char* kVkeyDataOn = "vkeydataon";
    static constexpr const char* kLogUploadOn = "loguploadon";
    static constexpr const char* kGidOn = "gidon";

    static bool getVkeySwitchInTokenMode();
    static bool getVkeySwitchInDataMode();
    static bool getLogUploadSwitch();
    static bool getGidSwitch();
    static void setVkeySwitchInTokenMode(bool on);
    static void setVkeySwitchInDataMode(bool on);
    static void setLogUploadSwitch(bool on);
    static void setGidSwitch(bool on);

    // Reads the stored switches: each key present as a number (or boolean)
    // turns its switch on exactly when it equals 1; a missing or damaged
    // record, or a member of another type, leaves the switch as it is.
    static void initializeSettings();
    // Stores the four switches as 0/1 numbers; false when nothing was stored.
    static bool saveSetting();
    // The defaults: token mode on, data mode off, log upload on, GID off.
    // Not saved.
    static void clearSetting();

    // The switches as their stored JSON object.
    static nlohmann::json dictionary();
};

}  // namespace apsec
