/*
 * Finds the device identifier or makes one, and keeps its text for the process. A look-up goes
 * from the process's text to the preference, then to the persistent store, and last to a newly
 * generated record that must survive a pack and unpack before it is stored. Methods that touch the
 * store or the shared text take one process-wide lock, while the store and the packing helper
 * belong to each instance and are opened on first use.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDMain.hpp"

#include <chrono>
#include <mutex>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDBase64.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDBaseUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDHelper.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDIntUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDKeys.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDPersistentConf.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDStringUtils.hpp"
#include "platform/Crypto.hpp"
#include "platform/UserDefaults.hpp"

namespace apsec {

namespace {

// The process's identifier text and the lock every `data` call holds.
struct MainCache {
    std::optional<std::string> cached;
};
using MainProcessState = testing::ProcessWide<MainCache, std::recursive_mutex>;

// The lock is re-entrant because `data` holds it while calling `preInit` and
// `generateUtdidAndSave`, which take it again.
MainProcessState& mainProcessState() {
    static auto& state = testing::newProcessWide<MainCache, std::recursive_mutex>();
    return state;
}

void append(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const auto bytes = UTDIDIntUtils::bytes(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Defined here, where UTDIDHelper is a complete type; the header only declares it, and destroying
// the unique_ptr needs the full definition.
UTDIDMain::UTDIDMain() = default;
UTDIDMain::~UTDIDMain() = default;

void UTDIDMain::preInit() {
    std::lock_guard lock(mainProcessState().lock);
    if (!conf_) conf_ = UTDIDPersistentConf::initWithIdentifier(kStoreIdentifier);
    if (!helper_) helper_ = std::make_unique<UTDIDHelper>();
}

// Needs `preInit` to have run, as the helper is used without a check.
std::optional<std::vector<std::uint8_t>> UTDIDMain::unpackedText(const std::vector<std::uint8_t>& packed) {
    if (packed.empty()) return std::nullopt;
    return helper_->dePack(packed);
}

std::optional<std::string> UTDIDMain::data() {
    auto& state = mainProcessState();
    std::lock_guard lock(state.lock);
    if (state.cached) return state.cached;
    preInit();

    std::optional<std::vector<std::uint8_t>> record;
    // A preference that does not unpack leaves the record empty, so the search goes on to the
    // store instead of failing.
    if (auto fromPreferences = platform::UserDefaults::standardUserDefaults().dataForKey(kPackedPreferenceKey))
        record = unpackedText(*fromPreferences);
    if (!record) {
        const auto stored = conf_->objectForKey(kStoreKey);
        if (stored.is_binary()) record = unpackedText(stored.get_binary());
    }
    if (!record) record = generateUtdidAndSave();
    if (!record) return std::nullopt;

    // The 18 bytes divide evenly into groups of three, giving 18 / 3 * 4 = 24 characters without
    // padding. A failed attempt returns before this, so nothing is cached and the next call
    // searches again.
    state.cached = UTDIDBase64::encodeData(*record);
    return state.cached;
}

std::optional<std::vector<std::uint8_t>> UTDIDMain::generateUtdidAndSave() {
    std::lock_guard lock(mainProcessState().lock);
    preInit();
    auto record = generateUtdid();
    auto packed = helper_->pack(record);
    // Unpacking the fresh bytes proves that a later `data` call can read them; on failure the
    // store is left as it was.
    if (!packed || !isUtdidValid(*packed)) return std::nullopt;
    saveUtdid(*packed);
    return record;
}

bool UTDIDMain::isUtdidValid(const std::vector<std::uint8_t>& packed) {
    preInit();
    return unpackedText(packed).has_value();
}

void UTDIDMain::saveUtdid(const std::vector<std::uint8_t>& packed) {
    std::lock_guard lock(mainProcessState().lock);
    preInit();
    conf_->setObject(nlohmann::json::binary(packed), kStoreKey);
    conf_->commit();
}

// The packed preference is not removed, so a later `data` call can still take its identifier from
// there.
void UTDIDMain::removeUtdid() {
    auto& state = mainProcessState();
    std::lock_guard lock(state.lock);
    preInit();
    conf_->removeObjectForKey(kStoreKey);
    conf_->commit();
    state.cached.reset();
}

// Layout: 4 bytes of seconds since the epoch, 4 random bytes, the bytes 3 and 0, a 4-byte hash of
// a UUID text, and a 4-byte check value, 18 in all. Numbers are stored most significant byte
// first.
std::vector<std::uint8_t> UTDIDMain::generateUtdid() {
    std::vector<std::uint8_t> record;
    record.reserve(UTDIDHelper::kRecordSize);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    append(record, static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    append(record, UTDIDBaseUtils::random32());
    record.push_back(3);
    record.push_back(0);
    append(record, static_cast<std::uint32_t>(UTDIDStringUtils::hashCode(uniqueGlobalDeviceIdentifier())));
    // The check value is computed over the 14 bytes gathered so far, so it must be appended last;
    // a field added after this line would not be covered by it.
    const std::string check = UTDIDBaseUtils::hmacBase64Value(record, utdid_keys::kRecordCheckKey);
    append(record, static_cast<std::uint32_t>(UTDIDStringUtils::hashCode(check)));
    return record;
}

std::string UTDIDMain::uniqueGlobalDeviceIdentifier() {
    std::string uuid = platform::crypto::uuidString();
    return uuid.empty() ? UTDIDBaseUtils::uniqueID() : uuid;
}

}  // namespace apsec
