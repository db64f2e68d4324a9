/*
 * Replaces whole files through a temporary neighbour and a rename, and reads whole files into
 * memory. The write runs in a fixed order: mode and bytes, sync if asked for, close, then rename.
 * A failure at any of these steps removes the temporary file and leaves the target alone.
 */
#include "platform/FileUtil.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// write may take only part of the data, so the loop moves on by what was taken.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::filesystem::perms mode, Durability durability) {
    // A path ending in "/" names no file and is refused.
    if (path.empty() || !path.has_filename()) return false;
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    const auto perms = static_cast<mode_t>(mode & std::filesystem::perms::mask);
    const bool toDisk = durability == Durability::PowerCut;
    // The sync follows the mode and the bytes so that it covers both, and precedes the rename so
    // that the new name never points at data still missing from disk.
    bool ok = ::fchmod(fd, perms) == 0 && writeAll(fd, bytes.data(), bytes.size()) && (!toDisk || ::fsync(fd) == 0);
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // The new file is already in place here, so a failed folder sync does not change the result.
    if (toDisk) syncFolder(folder);
    return true;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // The size is only a hint for the allocation; the loop reads to the end, so a file that grows
    // or shrinks meanwhile is still handled.
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

}  // namespace platform
