#pragma once
// The device-integrity probe: a function answering a bit set of findings
// about a modified system. Bits 1, 2 and 4 count as one kind of finding,
// 8 and 16 as two more (see internal_DeviceInfoMXXTIY::getIE6). The default
// probe finds nothing (0); a test or a platform check puts in its own.
#include <cstdint>
#include <functional>

namespace apsec {

class VevUraDSafeUtilsMXXTIY {
public:
    using Probe = std::function<std::uint32_t()>;

    static VevUraDSafeUtilsMXXTIY& sharedUtils();

    // Runs the probe; 0 when it fails.
    std::uint32_t probe() const;
    // nullptr puts back the default. The default comes back on a relaunch.
    void setProbe(Probe probe);

private:
    VevUraDSafeUtilsMXXTIY() = default;
};

}  // namespace apsec
