#pragma once
// The device-integrity probe: a function answering a bit set of findings
// about a modified system. Bits 1, 2 and 4 count as one kind of finding,
// 8 and 16 as two more (see internal_DeviceInfoMXXTIY::getIE6). The default
// probe looks for a fixed list of well-known files of modified systems among
// the files the device shows outside the sandbox (never the file system of
// the machine the process runs on); a test puts in its own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace apsec {

class VevUraDSafeUtilsMXXTIY {
public:
    using Probe = std::function<std::uint32_t()>;

    static VevUraDSafeUtilsMXXTIY& sharedUtils();

    // Runs the probe; 0 when it fails.
    std::uint32_t probe() const;
    // nullptr puts back the default. The default comes back on a relaunch.
    void setProbe(Probe probe);

    // The default probe's groups: each finding bit with the paths that set it.
    struct FileCheck {
        std::uint32_t bit;
        std::vector<std::string> paths;
    };
    static const std::vector<FileCheck>& systemFileChecks();
    // The default probe: the bits of every group with a path the device shows.
    static std::uint32_t systemFileFindings();

private:
    VevUraDSafeUtilsMXXTIY() = default;
};

}  // namespace apsec
