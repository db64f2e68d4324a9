/*
 * Answers the library's identifier from the first source that has one: the process cache, then the
 * record in user defaults, then UTDIDMain, whose answer is written back as a new record. One lock
 * is held from the cache check to the return, so simultaneous first calls in a process settle on a
 * single identifier. After a success, later calls read only the cache until reset clears it. reset
 * takes the same lock, removes the preferences and has UTDIDMain remove its own copy.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDData.hpp"

#include <chrono>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDCheckUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDMain.hpp"
#include "platform/UserDefaults.hpp"

namespace apsec {

using nlohmann::json;

namespace {

constexpr const char* kDomain = "com.UTDID";
// Dates are stored as seconds since the start of 2001, while the system clock counts from 1970; a
// stored 0 is 978307200 on the clock.
constexpr double kSeconds1970To2001 = 978307200.0;

struct Cache {
    std::optional<std::string> cached;
};
using ProcessState = testing::ProcessWide<Cache, std::recursive_mutex>;

ProcessState& processState() {
    static auto& state = testing::newProcessWide<Cache, std::recursive_mutex>();
    return state;
}

// Success fills the error too, with code 0, so callers must look at the code or the returned
// value, not at whether it was set.
void fill(UTDIDError* error, int code, std::string description) {
    if (error) *error = UTDIDError{kDomain, code, std::move(description)};
}

json now() {
    const auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return json{{"$date", since1970.count() - kSeconds1970To2001}};
}

bool isDate(const json& v) {
    // An object with any further key beside "$date" is an ordinary dictionary, not a date.
    if (!v.is_object() || v.size() != 1) return false;
    auto it = v.find("$date");
    return it != v.end() && it->is_number();
}

// "2026-12-12 16:42:20 +0000", as a date prints itself.
std::string dateText(const json& date) {
    const double seconds = date.at("$date").get<double>() + kSeconds1970To2001;
    // Values outside the range, and NaN, which fails both comparisons, become 0 and print as
    // 1970-01-01 00:00:00 +0000; this keeps the cast to time_t defined.
    std::time_t t = seconds > 0 && seconds < 253402300800.0 ? static_cast<std::time_t>(seconds) : 0;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

}  // namespace

std::optional<std::string> UTDIDData::dataWithError(UTDIDError* error) {
    auto& state = processState();
    std::lock_guard lock(state.lock);
    if (state.cached) {
        fill(error, 0, "UTDIDData in cache from first call");
        return state.cached;
    }

    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const json old = defaults.objectForKey(kRecordKey);
    // A preference of another type is treated as no record at all.
    const json oldDict = old.is_object() ? old : json::object();
    // The same key names both the preference and the identifier field inside it.
    if (auto it = oldDict.find(kRecordKey); it != oldDict.end() && !UTDIDCheckUtils::isStringEmpty(*it)) {
        state.cached = it->get<std::string>();
        fill(error, 0, "idData succesfully retrieved");
        return state.cached;
    }

    auto identifier = UTDIDMain().data();
    // Nothing is cached or stored on this path and the error stays untouched, so the next call
    // tries again.
    if (!identifier) return std::nullopt;

    json optOut;
    if (auto it = oldDict.find(kOptOutKey); it != oldDict.end() && isDate(*it)) optOut = *it;

    json record = json::object();
    record[kRecordKey] = *identifier;
    const std::string appUID = appUid();
    record[kAppUIDKey] = appUID;
    record[kCreatedKey] = optOut.is_null() ? now() : optOut;
    if (!optOut.is_null()) record[kOptOutKey] = optOut;
    // This replaces the whole record, so an old field lasts only if it was copied above.
    defaults.setObject(record, kRecordKey);

    if (!optOut.is_null()) {
        state.cached.emplace(40, '0');
        fill(error, 1,
             "Application with unique id " + appUID + " is opted-out from idData as of " + dateText(optOut));
    } else {
        state.cached = *identifier;
        fill(error, 0, "idData succesfully retrieved");
    }
    return state.cached;
}

void UTDIDData::reset() {
    auto& state = processState();
    std::lock_guard lock(state.lock);
    // Without this, the next call would return the old identifier from memory.
    state.cached.reset();
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kAppUIDKey);
    defaults.removeObjectForKey(kRecordKey);
    UTDIDMain main;
    main.preInit();
    main.removeUtdid();
}

std::string UTDIDData::appUid() {
    auto stored = platform::UserDefaults::standardUserDefaults().stringForKey(kAppUIDKey);
    // An empty stored text counts as missing, and the fallback below is not written back under
    // this key.
    if (stored && !stored->empty()) return *stored;
    return UTDIDMain::uniqueGlobalDeviceIdentifier();
}

}  // namespace apsec
