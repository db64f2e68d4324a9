#pragma once
// The file plugin's file-system mechanisms: existence without following the
// last link, copy, move and removal with their errors folded into the
// plugin's error table. Paths are normalised and already permitted.
#include <optional>
#include <string>

#include <sys/stat.h>

#include "plugins/files_media/PGFileError.hpp"

namespace pgfile {

// lstat(2) succeeds; `isDir` (when given) says whether it is a directory or a
// link to one.
bool existsNoFollow(const std::string& path, bool* isDir = nullptr);

// The modification time in milliseconds since the epoch.
double modifiedMillis(const struct stat& st);

// The platform's file error for a failed attribute read.
SystemFileError systemFileErrorOf(int err);

// Creates the directory (with its parents) or the empty file (its folder
// made first, an existing file refused); false, logged, when that fails.
bool createEntry(const std::string& path, bool isDir);

// Copies `src` (a whole tree when `srcIsDir`) to `dest`, which must not exist;
// a failed copy leaves nothing behind. nullopt on success.
std::optional<FileError> copyEntry(const std::string& src, const std::string& dest, bool srcIsDir);

// Moves `src` to `dest` in `destDir`, replacing an existing file or empty
// directory in one step; across file systems through a staging copy beside
// the destination. A failed move leaves the destination as it was.
std::optional<FileError> moveEntry(const std::string& src, const std::string& dest, const std::string& destDir);

// Removes `path` and everything below it. nullopt on success.
std::optional<FileError> removeTree(const std::string& path);

// Removes everything inside `dir` and keeps `dir` itself; false when
// anything stayed.
bool emptyDirectory(const std::string& dir);

}  // namespace pgfile
