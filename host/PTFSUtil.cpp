#include "host/PTFSUtil.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/ScopedFd.hpp"

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Counts the entries of one directory with one fstatat each (links not
// followed); the paths of subdirectories go to `pending` when given.
void countDirectory(const std::string& dir, std::int64_t& dirs, std::int64_t& files, std::int64_t& size,
                    std::vector<std::string>* pending) {
    platform::ScopedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;  // unreadable directories are skipped, as a permission-denied walk does
    DirHandle d(::fdopendir(fd.get()));
    if (!d) return;
    fd.release();  // the DIR owns it now
    const int dfd = ::dirfd(d.get());
    while (const dirent* e = ::readdir(d.get())) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ++dirs;
            if (pending) pending->push_back(dir + "/" + name);
        } else {
            ++files;
            if (S_ISREG(st.st_mode)) size += static_cast<std::int64_t>(st.st_size);
        }
    }
}

}  // namespace

std::int64_t PTFSUtil::folderSizeAtPath(const std::string& path, bool deep, std::int64_t* dirCount,
                                        std::int64_t* fileCount) {
    std::int64_t dirs = 0, files = 0, size = 0;
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        if (dirCount) *dirCount = 0;
        if (fileCount) *fileCount = 0;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        files = 1;
        if (S_ISREG(st.st_mode)) size = static_cast<std::int64_t>(st.st_size);
    } else {
        // Depth-first with an explicit list, one open directory at a time, so
        // neither the stack nor the descriptor table grows with the depth.
        std::vector<std::string> pending{path};
        while (!pending.empty()) {
            const std::string dir = std::move(pending.back());
            pending.pop_back();
            countDirectory(dir, dirs, files, size, deep ? &pending : nullptr);
        }
    }
    if (dirCount) *dirCount = dirs;
    if (fileCount) *fileCount = files;
    return size;
}

std::uint64_t PTFSUtil::folderSizeAtPath(const std::string& path) {
    const auto size = folderSizeAtPath(path, true, nullptr, nullptr);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}
