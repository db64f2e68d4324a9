/*
 * Keeps the pushed configuration in memory and in the user defaults, and turns its text entries
 * into on/off answers for this device. Reads first make sure the memory copy belongs to the
 * current sandbox root, then look up the entry under a shared lock. Updates clean the input, swap
 * the memory copy and only then persist it. Where both mutexes are needed, `rootMutex_` is taken
 * before `lock_`.
 */
#include "connectors/alipay/gateway/APConfig.hpp"

#include <cctype>
#include <limits>

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "platform/Sandbox.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

namespace {

using nlohmann::json;

// Drops null members and elements at every level (the user defaults hold no
// nulls). None when the value nests deeper than gateway JSON may.
std::optional<json> withoutNulls(const json& value, std::size_t depth = 0) {
    if (!value.is_object() && !value.is_array()) return value;
    // One container too deep gives none, which passes up through every level and rejects the whole
    // value.
    if (depth >= apsec::ASSJsonWrapper::kMaxDepth) return std::nullopt;
    json out = value.is_object() ? json::object() : json::array();
    for (auto it = value.begin(); it != value.end(); ++it) {
        // Dropping an array element moves the later ones up: [1,null,2] becomes [1,2].
        if (it->is_null()) continue;
        auto inner = withoutNulls(*it, depth + 1);
        if (!inner) return std::nullopt;
        // Only object iterators have a key; asking an array iterator for one throws.
        if (value.is_object()) out[it.key()] = std::move(*inner);
        else out.push_back(std::move(*inner));
    }
    return out;
}

// The text's leading decimal integer after white space and an optional
// sign, clamped to the 64-bit range; 0 when there is none.
std::int64_t configLeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|
    std::uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying, so the product cannot overflow: after 922337203685477580 a
        // digit 8 still reaches exactly 2^63, while a 9 clamps.
        if (magnitude > (kMaxMagnitude - digit) / 10) {
            magnitude = kMaxMagnitude;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    // A magnitude of 2^63 has no positive int64 form to negate, so the minimum is returned
    // directly.
    if (negative) return magnitude >= kMaxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
    return magnitude >= kMaxMagnitude ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
}

int numeralDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<json> storedConfig() {
    json stored = platform::UserDefaults::standardUserDefaults().objectForKey(APConfig::kConfigKey);
    if (!stored.is_object()) return std::nullopt;
    return stored;
}

}  // namespace

APConfig& APConfig::shared() {
    static auto* config = new APConfig();
    return *config;
}

void APConfig::followSandbox() {
    std::lock_guard rootLock(rootMutex_);
    const auto& root = platform::Sandbox::shared().root();
    if (loaded_ && root == loadedRoot_) return;
    // Read before `lock_` is taken, which leaves only the swap under the exclusive lock.
    auto stored = storedConfig();
    std::unique_lock lock(lock_);
    configContent_ = std::move(stored);
    loadedRoot_ = root;
    loaded_ = true;
}

void APConfig::reloadFromStore() {
    std::lock_guard rootLock(rootMutex_);
    // Only marks the copy as stale; the next lookup or update does the reading.
    loaded_ = false;
}

void APConfig::updateConfig(const json& config) {
    if (!config.is_object() || config.contains("error")) return;
    auto cleaned = withoutNulls(config);
    if (!cleaned) return;
    // Marks this root as loaded before the new content goes in. Otherwise a lookup running before
    // the save below could load the old stored configuration over it.
    followSandbox();
    json content = std::move(*cleaned);

    // Stays unset when "launchAppSwitch" is no array, which removes the stored list below; an
    // array without usable entries stores an empty list instead.
    std::optional<json> schemes;
    auto launch = content.find("launchAppSwitch");
    if (launch != content.end() && launch->is_array()) {
        schemes = json::array();
        for (const auto& entry : *launch) {
            if (!entry.is_object()) continue;
            auto scheme = entry.find("scheme");
            if (scheme != entry.end() && scheme->is_string()) schemes->push_back(*scheme);
        }
    }
    {
        std::unique_lock lock(lock_);
        configContent_ = content;
    }
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(content, kConfigKey);
    if (schemes) defaults.setObject(*schemes, kLaunchSchemeKey);
    else defaults.removeObjectForKey(kLaunchSchemeKey);
    defaults.synchronize();
}

bool APConfig::isEnableForKey(const std::string& key) {
    if (key.empty()) return false;
    auto value = valueForKey(key);
    return value && isEnable(*value);
}

std::optional<json> APConfig::valueForKey(const std::string& key) {
    if (key.empty()) return std::nullopt;
    followSandbox();
    std::shared_lock lock(lock_);
    if (!configContent_) return std::nullopt;
    auto it = configContent_->find(key);
    if (it == configContent_->end()) return std::nullopt;
    // Returned as a copy, because an update may replace the content once the lock is released.
    return *it;
}

bool APConfig::isEnable(const json& value) {
    // JSON true or the number 10000 is therefore off; the text "10000" is on.
    if (!value.is_string()) return false;
    const std::int64_t n = configLeadingInteger(value.get_ref<const std::string&>());
    if (n >= 10000) return true;
    if (n < 0) return false;
    // A device without a usable number counts as 0 and so passes every threshold from 0 up.
    const std::int64_t f = factor().value_or(0);
    // The absolute value is taken in unsigned arithmetic, since negating the lowest int64 would
    // overflow.
    const std::uint64_t magnitude = f < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(f) : static_cast<std::uint64_t>(f);
    // An identifier starting "000A1" gives 10 * 64 + 1 = 641, so "641" is on and "640" is off.
    return static_cast<std::int64_t>(magnitude % 10000) <= n;
}

std::optional<std::int64_t> APConfig::factor() {
    const std::string id = utdid();
    if (id.size() < 6) return std::nullopt;
    return c64to10(std::string_view(id).substr(0, 5));
}

std::optional<std::int64_t> APConfig::c64to10(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = numeralDigit(c);
        if (digit < 0) return std::nullopt;
        // Unsigned, so long texts wrap around without undefined behaviour; "10" reads as 1 * 64 +
        // 0 = 64.
        value = value * 64 + static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int64_t>(value);
}

std::string APConfig::utdid() {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // A cached identifier wins over the device component, which keeps the rollout number steady;
    // an empty one is asked for again.
    if (auto cached = defaults.stringForKey(kUtdidKey); cached && !cached->empty()) return *cached;
    std::string id = apsec::UTDevice::utdid();
    defaults.setObject(id, kUtdidKey);
    return id;
}

}  // namespace alipay
