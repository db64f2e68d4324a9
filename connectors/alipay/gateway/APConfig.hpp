#pragma once
// The configuration the cashier gateway pushes to the connector, kept across
// runs in the user defaults, with per-device rollout switches: a switch value
// is a per-ten-thousand threshold compared with a number taken from the
// device identifier, so one device always falls on the same side of it.
//
// Pushed configuration is untrusted: any JSON value may arrive and none
// crashes. Any thread may ask; readers share the lock, an update takes it
// alone and persists after letting it go. The shared instance follows the
// sandbox: in another sandbox root it answers from that root's defaults.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace alipay {

class APConfig {
public:
    // Preference keys: the whole configuration as last received, and the
    // wallet URL schemes taken from its "launchAppSwitch" list.
    static constexpr const char* kConfigKey = "mqpstandardrpcdrmconfig";
    static constexpr const char* kLaunchSchemeKey = "ali_launch_scheme";
    // Preference key caching the device identifier.
    static constexpr const char* kUtdidKey = "mputdid";

    static APConfig& shared();

    // Takes in a new configuration: anything but an object, an object with an
    // "error" entry, or one nesting deeper than gateway JSON may (64 levels),
    // is ignored. Null members are left out.
    void updateConfig(const nlohmann::json& config);

    // The switch rule applied to the configuration's entry; false for an
    // empty key or no configuration.
    bool isEnableForKey(const std::string& key);
    // The configuration's entry; none for an empty key or no configuration.
    std::optional<nlohmann::json> valueForKey(const std::string& key);

    // The switch rule: only a text can be on. Its leading decimal integer n
    // (0 when it has none, clamped to 64 bits) is on at 10000 or more, and
    // otherwise when the device's number modulo 10000 is at most n.
    static bool isEnable(const nlohmann::json& value);
    // The device's rollout number: the first five characters of the device
    // identifier read as a base-64 numeral. None when the identifier is under
    // six characters or a character is outside the numeral's table.
    static std::optional<std::int64_t> factor();
    // Base-64 numeral with the digits "0-9A-Za-z+/" (most significant first,
    // modulo 2^64 for long texts); none for a character outside the table.
    static std::optional<std::int64_t> c64to10(std::string_view text);
    // The device identifier, cached in the user defaults under "mputdid".
    static std::string utdid();

    // Test handle: forgets the configuration in memory and reads the stored
    // one again, as a new run would.
    void reloadFromStore();

private:
    APConfig() = default;
    void followSandbox();

    std::shared_mutex lock_;
    std::optional<nlohmann::json> configContent_;
    std::mutex rootMutex_;
    std::filesystem::path loadedRoot_;
    bool loaded_ = false;
};

}  // namespace alipay
