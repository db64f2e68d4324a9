/*
 * Hashes a file by feeding 64 KiB reads to one digest until the end of the file.
 */
#include "platform/FileDigest.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FileRange.hpp"

namespace platform {

std::optional<std::string> fileDigestHex(const std::string& path, crypto::DigestKind kind) {
    struct stat st {};
    ScopedFd fd = filerange::openFileForReading(path, st);
    if (!fd) return std::nullopt;
    crypto::Digest digest(kind);
    std::vector<std::uint8_t> buf(std::size_t(1) << 16);
    for (;;) {
        ssize_t r = ::read(fd.get(), buf.data(), buf.size());
        if (r < 0) {
            // An interrupted read has consumed nothing, so repeating it skips no bytes.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // An empty file ends here at once and yields the digest of no bytes.
        if (r == 0) break;
        digest.update(buf.data(), static_cast<std::size_t>(r));
    }
    return crypto::hexLower(digest.finish());
}

}  // namespace platform
