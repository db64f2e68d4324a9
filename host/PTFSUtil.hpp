#pragma once
// File-system measurements.
#include <cstdint>
#include <string>

class PTFSUtil {
public:
    // Total byte size of the regular files under `path` (the file's own size
    // for a file); symbolic links are counted as themselves, never followed.
    // `deep` walks every level, otherwise only the direct children. The
    // counts of directories and files met are stored when the pointers are
    // given. -1 when the path cannot be read. Each entry is looked at with
    // one stat call; unreadable directories are counted but not entered.
    static std::int64_t folderSizeAtPath(const std::string& path, bool deep, std::int64_t* dirCount,
                                         std::int64_t* fileCount);
    // Deep size; 0 when the path cannot be read.
    static std::uint64_t folderSizeAtPath(const std::string& path);
};
