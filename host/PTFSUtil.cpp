#include "host/PTFSUtil.hpp"

#include <filesystem>

namespace fs = std::filesystem;

std::int64_t PTFSUtil::folderSizeAtPath(const std::string& path, bool deep, std::int64_t* dirCount,
                                        std::int64_t* fileCount) {
    std::int64_t dirs = 0, files = 0, size = 0;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        if (dirCount) *dirCount = 0;
        if (fileCount) *fileCount = 0;
        return -1;
    }
    auto count = [&](const fs::directory_entry& entry) {
        std::error_code e;
        const auto st = entry.symlink_status(e);
        if (e) return;
        if (fs::is_directory(st)) {
            ++dirs;
        } else {
            ++files;
            if (fs::is_regular_file(st)) {
                const auto s = entry.file_size(e);
                if (!e) size += static_cast<std::int64_t>(s);
            }
        }
    };
    if (!fs::is_directory(status)) {
        files = 1;
        if (fs::is_regular_file(status)) size = static_cast<std::int64_t>(fs::file_size(path, ec));
    } else if (deep) {
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) count(*it);
    } else {
        fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) count(*it);
    }
    if (dirCount) *dirCount = dirs;
    if (fileCount) *fileCount = files;
    return size;
}

std::uint64_t PTFSUtil::folderSizeAtPath(const std::string& path) {
    const auto size = folderSizeAtPath(path, true, nullptr, nullptr);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}
