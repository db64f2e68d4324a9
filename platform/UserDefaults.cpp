/*
 * Keeps one JSON object of values in memory behind a mutex and writes it whole to the preferences
 * file as a binary property list. Reads and changes first call ensureLoaded with the current path,
 * so the file is read on first use and again when the path changes. setObject and
 * removeObjectForKey write a changed copy and adopt it only on success, while setObjectInMemory
 * leaves the file to a later write. The typed reads convert what objectForKey finds, which falls
 * back to the registered values.
 */
#include "platform/UserDefaults.hpp"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/Bundle.hpp"
#include "platform/FileUtil.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Sandbox.hpp"

namespace platform {

using nlohmann::json;

// The methods here take no lock: callers hold mutex first. It is not recursive, so code holding it
// must not call a UserDefaults method that locks, such as objectForKey.
struct UserDefaults::State {
    std::mutex mutex;
    json values = json::object();
    // The registration domain: fallbacks that are never written.
    json registered = json::object();
    std::filesystem::path loadedFrom;
    bool loaded = false;
    int failWrites = 0;

    // The defaults of the current sandbox; another root has its own.
    void ensureLoaded(const std::filesystem::path& path) {
        // Another sandbox or bundle identifier gives another path, which drops the values held for
        // the earlier one, unwritten ones included.
        if (loaded && loadedFrom == path) return;
        loaded = true;
        loadedFrom = path;
        values = json::object();
        registered = json::object();
        auto parsed = readPropertyListFile(path.string());
        if (parsed && parsed->is_object()) values = std::move(*parsed);
    }

    // Takes the new object as an argument so that callers can keep the old values when this fails.
    // Needs ensureLoaded first, which sets the target path.
    bool write(const json& next, Durability durability = Durability::PowerCut) {
        if (failWrites > 0) {
            --failWrites;
            return false;
        }
        auto bytes = writeBinaryPropertyList(next);
        if (!bytes) return false;
        std::error_code ec;
        std::filesystem::create_directories(loadedFrom.parent_path(), ec);
        return writeFileAtomically(loadedFrom, *bytes,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, durability);
    }
};

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults* defaults = new UserDefaults();
    return *defaults;
}

UserDefaults::UserDefaults() : state_(new State()) {}

std::filesystem::path UserDefaults::filePath() const {
    auto identifier = Bundle::mainBundle().bundleIdentifier();
    // A slash in the identifier would place the file in another directory, so such a name, like a
    // missing one, becomes application.plist.
    std::string name = identifier && !identifier->empty() && identifier->find('/') == std::string::npos
                           ? *identifier
                           : std::string("application");
    return Sandbox::shared().preferences() / (name + ".plist");
}

json UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(state_->mutex);
    state_->ensureLoaded(filePath());
    // Presence decides, not truth: a stored false or 0 hides a registered fallback.
    auto it = state_->values.find(key);
    if (it != state_->values.end()) return *it;
    auto fallback = state_->registered.find(key);
    return fallback == state_->registered.end() ? json(nullptr) : *fallback;
}

void UserDefaults::registerDefaults(const json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard lock(state_->mutex);
    state_->ensureLoaded(filePath());
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (it->is_null()) {
            state_->registered.erase(it.key());
        } else {
            state_->registered[it.key()] = *it;
        }
    }
}

bool UserDefaults::setObject(const json& value, const std::string& key) {
    // Goes before the lock below, because removeObjectForKey takes the same mutex itself.
    if (value.is_null()) return removeObjectForKey(key);
    // Refuse values that have no property-list form before touching anything.
    if (!writeBinaryPropertyList(value)) return false;
    std::lock_guard lock(state_->mutex);
    state_->ensureLoaded(filePath());
    json next = state_->values;
    next[key] = value;
    if (!state_->write(next)) return false;
    state_->values = std::move(next);
    return true;
}

bool UserDefaults::setObjectInMemory(const json& value, const std::string& key) {
    if (value.is_null() || !writeBinaryPropertyList(value)) return false;
    std::lock_guard lock(state_->mutex);
    state_->ensureLoaded(filePath());
    state_->values[key] = value;
    return true;
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(state_->mutex);
    state_->ensureLoaded(filePath());
    // An absent key counts as removed without a write, so a pending failWrites is not used up.
    if (!state_->values.contains(key)) return true;
    json next = state_->values;
    next.erase(key);
    if (!state_->write(next)) return false;
    state_->values = std::move(next);
    return true;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    json v = objectForKey(key);
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UserDefaults::dataForKey(const std::string& key) {
    json v = objectForKey(key);
    if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) {
    json v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Exact spellings only: "Yes" and "TRUE" read as false.
        return s == "YES" || s == "yes" || s == "true" || s == "1";
    }
    return false;
}

long long UserDefaults::integerForKey(const std::string& key) {
    json v = objectForKey(key);
    // Unsigned values also count as integers to the library but take the range check below:
    // 18446744073709551615 reads as 0.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<long long>();
    double d = doubleForKey(key);
    // Out of range and not-a-number read as 0 rather than overflow.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
    // Truncates towards zero: "-3.7" gives -3.
    return static_cast<long long>(d);
}

double UserDefaults::doubleForKey(const std::string& key) {
    json v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        try {
            // stod reads a leading number, so "12abc" gives 12; text without one, or out of range,
            // throws and gives 0.
            return std::stod(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

json UserDefaults::dictionaryRepresentation() {
    std::lock_guard lock(state_->mutex);
    state_->ensureLoaded(filePath());
    // Stored values only; registered fallbacks are left out.
    return state_->values;
}

bool UserDefaults::synchronize(Durability durability) {
    std::lock_guard lock(state_->mutex);
    state_->ensureLoaded(filePath());
    return state_->write(state_->values, durability);
}

void UserDefaults::reloadFromDisk() {
    std::lock_guard lock(state_->mutex);
    // Only marks the store as stale: the next access reads the file, and ensureLoaded then empties
    // the registered fallbacks too.
    state_->loaded = false;
    state_->values = json::object();
}

void UserDefaults::failNextWrites(int count) {
    std::lock_guard lock(state_->mutex);
    state_->failWrites = count;
}

}  // namespace platform
