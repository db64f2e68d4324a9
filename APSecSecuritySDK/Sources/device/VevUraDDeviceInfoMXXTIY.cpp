/*
 * Static front for the device attributes: every getter that reads a source goes through guarded,
 * which takes the current source from a process-wide slot, calls one method on it and turns an
 * exception into that getter's fixed fallback. With an empty slot the shared platform source
 * answers. A replaced source serves the readings that start afterwards, while one already under
 * way finishes on the source it took.
 */
#include "APSecSecuritySDK/Sources/device/VevUraDDeviceInfoMXXTIY.hpp"

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/device/internal_DeviceInfoMXXTIY.hpp"

namespace apsec {

namespace {

struct SourceSlot {
    std::shared_ptr<const DeviceInfoSource> source;  // none: the platform's
};

testing::ProcessWide<SourceSlot>& slot() {
    static auto& state = testing::newProcessWide<SourceSlot>();
    return state;
}

// Runs one reading on the current source; a failure answers `fallback`.
template <class Read, class Result>
Result guarded(Read read, Result fallback) {
    // Copying the shared_ptr keeps the source alive for the whole reading even if
    // setSourceForTesting replaces it meanwhile, and the reading runs after the slot access has
    // ended.
    auto source = slot().with([](SourceSlot& s) { return s.source; });
    try {
        return read(source ? *source : static_cast<const DeviceInfoSource&>(internal_DeviceInfoMXXTIY::shared()));
    } catch (...) {
        // Only an exception leads here. A none returned by the source passes through unchanged, so
        // a text getter can still answer none.
        return fallback;
    }
}

using Text = DeviceInfoSource::Text;
// An engaged Text, not none, so a failed reading differs from a source that answered none.
const Text kNoText = std::string();

}  // namespace

// The one name serves both the static getter and the source's method, so the two must stay
// identical.
#define QV_TEXT_GETTER(name) \
    Text VevUraDDeviceInfoMXXTIY::name() { \
        return guarded([](const DeviceInfoSource& s) { return s.name(); }, kNoText); \
    }

int VevUraDDeviceInfoMXXTIY::getIE1(const std::string& hostName) {
    return guarded([&](const DeviceInfoSource& s) { return s.getIE1(hostName); }, 0);
}

QV_TEXT_GETTER(getIE2)
QV_TEXT_GETTER(getIE3)
QV_TEXT_GETTER(getIE4)
QV_TEXT_GETTER(getIE5)
QV_TEXT_GETTER(carrierName)
QV_TEXT_GETTER(getIE9)
QV_TEXT_GETTER(getIE10)
QV_TEXT_GETTER(getIE11)
QV_TEXT_GETTER(getIE12)
QV_TEXT_GETTER(getIE19)
QV_TEXT_GETTER(getIE20)
QV_TEXT_GETTER(getIE21)
QV_TEXT_GETTER(getIE22)
QV_TEXT_GETTER(getIE23)
QV_TEXT_GETTER(getIE25)
QV_TEXT_GETTER(getIE26)
QV_TEXT_GETTER(getIE29)
QV_TEXT_GETTER(getIE30)
QV_TEXT_GETTER(getIE31)
QV_TEXT_GETTER(getIE32)
QV_TEXT_GETTER(getIE33)
QV_TEXT_GETTER(getIE34)

#undef QV_TEXT_GETTER

int VevUraDDeviceInfoMXXTIY::getIE6() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE6(); }, 0);
}
bool VevUraDDeviceInfoMXXTIY::getIE7() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE7(); }, false);
}
long VevUraDDeviceInfoMXXTIY::getIE13() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE13(); }, 0L);
}
long VevUraDDeviceInfoMXXTIY::getIE14() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE14(); }, 0L);
}
std::optional<std::uint64_t> VevUraDDeviceInfoMXXTIY::getIE15() {
    // A failure gives an engaged 0, whereas a source without file system sizes gives none.
    return guarded([](const DeviceInfoSource& s) { return s.getIE15(); }, std::optional<std::uint64_t>(0));
}
std::optional<std::uint64_t> VevUraDDeviceInfoMXXTIY::getIE16() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE16(); }, std::optional<std::uint64_t>(0));
}
float VevUraDDeviceInfoMXXTIY::getIE17() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE17(); }, 0.0f);
}
int VevUraDDeviceInfoMXXTIY::getIE18() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE18(); }, 0);
}
std::uint64_t VevUraDDeviceInfoMXXTIY::getIE24() {
    return guarded([](const DeviceInfoSource& s) { return s.getIE24(); }, std::uint64_t{0});
}
std::optional<nlohmann::json> VevUraDDeviceInfoMXXTIY::getIE27() {
    // Here a failure and missing network information look the same to the caller: both are none.
    return guarded([](const DeviceInfoSource& s) { return s.getIE27(); }, std::optional<nlohmann::json>());
}

void VevUraDDeviceInfoMXXTIY::setSourceForTesting(std::shared_ptr<const DeviceInfoSource> source) {
    slot().with([&](SourceSlot& s) { s.source = std::move(source); });
}

}  // namespace apsec
