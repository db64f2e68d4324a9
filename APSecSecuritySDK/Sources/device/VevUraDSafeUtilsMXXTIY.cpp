#include "APSecSecuritySDK/Sources/device/VevUraDSafeUtilsMXXTIY.hpp"

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"

namespace apsec {

namespace {

struct ProbeTable {
    VevUraDSafeUtilsMXXTIY::Probe probe;  // empty: finds nothing
};

testing::ProcessWide<ProbeTable>& table() {
    static auto& state = testing::newProcessWide<ProbeTable>();
    return state;
}

}  // namespace

VevUraDSafeUtilsMXXTIY& VevUraDSafeUtilsMXXTIY::sharedUtils() {
    static VevUraDSafeUtilsMXXTIY* utils = new VevUraDSafeUtilsMXXTIY();  // process lifetime
    table();
    return *utils;
}

std::uint32_t VevUraDSafeUtilsMXXTIY::probe() const {
    Probe probe = table().with([](ProbeTable& t) { return t.probe; });
    if (!probe) return 0;
    try {
        return probe();
    } catch (...) {
        return 0;
    }
}

void VevUraDSafeUtilsMXXTIY::setProbe(Probe probe) {
    table().with([&](ProbeTable& t) { t.probe = std::move(probe); });
}

}  // namespace apsec
