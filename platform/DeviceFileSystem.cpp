/*
 * Reports the total and free size of the volume that holds the sandbox, each figure taken from the
 * device profile when set there and from statvfs otherwise.
 */
#include <sys/statvfs.h>

#include "platform/Device.hpp"
#include "platform/Sandbox.hpp"

namespace platform {

std::optional<FileSystemSizes> Device::fileSystemSizes() const {
    const DeviceProfile p = profile();
    FileSystemSizes sizes;
    if (!p.fileSystemSize || !p.fileSystemFreeSize) {
        struct statvfs info {};
        if (::statvfs(Sandbox::shared().root().c_str(), &info) != 0) return std::nullopt;
        // statvfs counts blocks in f_frsize units; f_bsize stands in when that is zero.
        const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
        sizes.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
        sizes.free = static_cast<std::uint64_t>(info.f_bavail) * unit;
    }
    if (p.fileSystemSize) sizes.total = *p.fileSystemSize;
    if (p.fileSystemFreeSize) sizes.free = *p.fileSystemFreeSize;
    return sizes;
}

}  // namespace platform
