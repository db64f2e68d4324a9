/*
 * Carries out the plugin's file-system changes and turns their failures into its own error codes.
 * Copy and move share one errno mapping, while removal has its own. Work that fails part way is
 * cleaned up with a separate error code, so that the first cause is the one answered.
 */
#include "plugins/files_media/PGFileOps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/PTPathUtil.hpp"
#include "host/SLVLog.hpp"
#include "platform/ScopedFd.hpp"

namespace fs = std::filesystem;

namespace pgfile {
namespace {

// Folds a system error of copy and move into the error table.
FileError foldCopyMoveError(int err) {
    switch (err) {
        case EIO: return FileError::NotReadable;    // read failed
        case EFBIG: return FileError::NotReadable;  // too large to read
        case ENOSPC: case EDQUOT: return FileError::Execution;  // out of space
        case EACCES: case EPERM: case EROFS: return FileError::NoModification;  // no permission to write
        default: return FileError::InvalidModification;
    }
}

FileError foldMoveError(int err) {
    return err == ENOTEMPTY || err == EEXIST ? FileError::InvalidModification : foldCopyMoveError(err);
}

int errnoOf(const std::error_code& ec) {
    // The value is an errno only in these two categories. Anything else is treated as EIO, which
    // copy and move answer as NotReadable.
    return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EIO;
}

}  // namespace

bool existsNoFollow(const std::string& path, bool* isDir) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (isDir) {
        // The second stat follows the link and runs for links only. A dangling link therefore
        // exists but is not a directory.
        struct stat target;
        *isDir = S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    }
    return true;
}

double modifiedMillis(const struct stat& st) {
    // For example, 10 s and 250000000 ns give 10250.0.
    return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

SystemFileError systemFileErrorOf(int err) {
    switch (err) {
        case ENOENT: case ENOTDIR: return SystemFileError::NoSuchFile;
        case EFBIG: case EOVERFLOW: return SystemFileError::ReadTooLarge;
        default: return SystemFileError::ReadUnknown;
    }
}

bool createEntry(const std::string& path, bool isDir) {
    std::error_code ec;
    bool ok = false;
    if (isDir) {
        // create_directories returns false when the directory is already there, so the second test
        // turns that case into success.
        ok = fs::create_directories(path, ec) || fs::is_directory(path, ec);
    } else {
        const auto parent = fs::path(path).parent_path();
        if (!fs::is_directory(parent, ec)) fs::create_directories(parent, ec);
        // O_EXCL makes the existence check and the creation one step: a file that appears in
        // between is refused with EEXIST, not opened.
        platform::ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ok = fd.valid();
        if (!ok) ec = std::error_code(errno, std::generic_category());
    }
    if (!ok && ec) SLVLOG::shared().write("error creating directory: " + ec.message());
    return ok;
}

std::optional<FileError> copyEntry(const std::string& src, const std::string& dest, bool srcIsDir) {
    const auto options =
        srcIsDir ? fs::copy_options::recursive | fs::copy_options::copy_symlinks : fs::copy_options::copy_symlinks;
    std::error_code ec;
    fs::copy(src, dest, options, ec);
    if (!ec) return std::nullopt;
    std::error_code ignored;
    // This removes whatever is at dest, which is why dest must not exist beforehand. The separate
    // error code keeps ec intact for the mapping below.
    fs::remove_all(dest, ignored);
    return foldCopyMoveError(errnoOf(ec));
}

std::optional<FileError> moveEntry(const std::string& src, const std::string& dest, const std::string& destDir) {
    // rename(2) replaces an existing file or empty directory in one step.
    if (::rename(src.c_str(), dest.c_str()) == 0) return std::nullopt;
    const int err = errno;
    // Only EXDEV, a rename between file systems, is worth retrying as a copy.
    if (err != EXDEV) return foldMoveError(err);
    // Across file systems: copy beside the destination, swap it in, then drop the source.
    const std::string staging = PTPathUtil::uniquePathInPath(destDir);
    std::error_code ec;
    fs::copy(src, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || ::rename(staging.c_str(), dest.c_str()) != 0) {
        // Picked up before the cleanup, which could overwrite errno. After a failed copy the
        // rename was never tried, so the cause is in ec.
        const int e = ec ? errnoOf(ec) : errno;
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return foldMoveError(e);
    }
    // The destination is complete by now, so the outcome of this removal does not change the
    // answer.
    fs::remove_all(src, ec);
    return std::nullopt;
}

std::optional<FileError> removeTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return std::nullopt;
    const int err = errnoOf(ec);
    if (err == ENOENT) return FileError::NotFound;
    if (err == EACCES || err == EPERM || err == EROFS) return FileError::NoModification;
    // Differs from copy and move: EIO, for instance, answers Cancel here and NotReadable there.
    return FileError::Cancel;
}

bool emptyDirectory(const std::string& dir) {
    std::error_code ec;
    bool ok = true;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code, so one that cannot be removed marks the result false
        // without ending the loop.
        std::error_code e;
        fs::remove_all(it->path(), e);
        if (e) ok = false;
    }
    fs::create_directories(dir, ec);
    return ok;
}

}  // namespace pgfile
