/*
 * Runs a replaceable probe and returns its finding bits. The probe sits in a process-wide table;
 * probe copies it out, puts systemFileFindings in place of an empty one, and calls it after the
 * table access has ended, so a concurrent setProbe does not disturb a running probe.
 */
#include "APSecSecuritySDK/Sources/device/VevUraDSafeUtilsMXXTIY.hpp"

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "platform/Device.hpp"

namespace apsec {

namespace {

struct ProbeTable {
    VevUraDSafeUtilsMXXTIY::Probe probe;  // empty: the system-file checks
};

testing::ProcessWide<ProbeTable>& table() {
    static auto& state = testing::newProcessWide<ProbeTable>();
    return state;
}

}  // namespace

VevUraDSafeUtilsMXXTIY& VevUraDSafeUtilsMXXTIY::sharedUtils() {
    static VevUraDSafeUtilsMXXTIY* utils = new VevUraDSafeUtilsMXXTIY();  // process lifetime
    // Creates the table together with the shared object, before a caller can set or run a probe
    // through it.
    table();
    return *utils;
}

std::uint32_t VevUraDSafeUtilsMXXTIY::probe() const {
    Probe probe = table().with([](ProbeTable& t) { return t.probe; });
    if (!probe) probe = systemFileFindings;
    try {
        return probe();
    } catch (...) {
        // A probe that throws is indistinguishable from one that found nothing.
        return 0;
    }
}

void VevUraDSafeUtilsMXXTIY::setProbe(Probe probe) {
    table().with([&](ProbeTable& t) { t.probe = std::move(probe); });
}

const std::vector<VevUraDSafeUtilsMXXTIY::FileCheck>& VevUraDSafeUtilsMXXTIY::systemFileChecks() {
    // Each group has its own power of two, so findings can be combined with OR.
    // integrityCodeForFindings works on bit positions, so renumbering a group changes the code it
    // leads to.
    static const std::vector<FileCheck> checks = {
        // Third-party package managers installed as applications.
        {1, {"/Applications/Cydia.app", "/Applications/Sileo.app", "/Applications/Zebra.app"}},
        // A shell and remote login, which a stock system does not ship.
        {2, {"/bin/bash", "/usr/sbin/sshd", "/usr/bin/ssh"}},
        // Package-manager state.
        {4, {"/etc/apt", "/private/var/lib/apt", "/private/var/lib/cydia"}},
        // Code-injection frameworks.
        {8, {"/Library/MobileSubstrate/MobileSubstrate.dylib", "/usr/lib/libsubstrate.dylib",
             "/usr/lib/TweakInject"}},
        // Markers that the system partition was modified.
        {16, {"/.installed_unc0ver", "/.bootstrapped_electra", "/private/var/jb"}},
    };
    return checks;
}

std::uint32_t VevUraDSafeUtilsMXXTIY::systemFileFindings() {
    const auto& device = platform::Device::currentDevice();
    std::uint32_t findings = 0;
    for (const auto& check : systemFileChecks())
        for (const auto& path : check.paths)
            if (device.fileExistsAtPath(path)) {
                findings |= check.bit;
                // One path is enough for a group, but the remaining groups are still checked:
                // /Applications/Cydia.app and /bin/bash together give 1 | 2 = 3.
                break;
            }
    return findings;
}

}  // namespace apsec
