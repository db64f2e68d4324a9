#pragma once
// ZIP archives on libzip: pack a folder or a list of files, unpack an archive
// into a folder.
//
// Packing
// - Entries are streamed from their files while the archive is written
//   (deflate, level 6); memory does not grow with file sizes. The archive is
//   written beside its final path and moved there when complete, and is
//   never put over an existing file.
// - A folder's entries are named relative to it with "/" separators, sorted;
//   every subfolder gets a directory entry ("a/b/"), so empty folders come
//   back on unpacking. An empty folder gives a valid empty archive.
// - Symbolic links are never followed out of the folder: a link to a file
//   inside the folder is stored as that file's content, a link to a folder or
//   to anything outside is left out. Files are opened without following a
//   link in their last component.
//
// Unpacking (the archive is untrusted)
// - Every entry is checked before anything is written; one refused entry
//   refuses the archive and nothing at all is written. Refused: names that
//   are empty, absolute, hold a backslash, a ".." component or a drive
//   letter; names whose landing place (resolved against the symbolic links
//   that already exist in the target, up to the entry's own folder) lies
//   outside the target folder;
//   symbolic links and other special files; encrypted entries; compression
//   methods libzip cannot read; an entry declaring more than
//   `UnzipLimits::maxEntryBytes`, or declared sizes adding up to more than
//   `maxTotalBytes`.
// - Each file is inflated in bounded chunks into a temporary file in its
//   folder and renamed onto its path, so an existing symbolic link there is
//   replaced, never written through. Its length must equal the declared size
//   (reading stops as soon as it would pass it) and its CRC-32 must match.
// - Without `overwrite`, files that already exist are kept and skipped.
// - A failure part-way leaves the files written so far.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::zip {

enum class Status {
    Ok,
    SourceMissing,   // a file or folder to pack does not exist or is unreadable
    ArchiveExists,   // packing: the archive path is taken
    OpenFailed,      // unpacking: not a readable archive
    Refused,         // unpacking: an entry failed the checks before writing
    Corrupt,         // unpacking: bad data, CRC-32 mismatch or wrong length
    WriteFailed,     // an output could not be written
};

struct Result {
    Status status = Status::Ok;
    // What went wrong, for logs ("" on success).
    std::string message;
    bool ok() const { return status == Status::Ok; }
};

// Packs the contents of `directory` into a new archive at `archive`.
Result zipDirectory(const std::filesystem::path& directory, const std::filesystem::path& archive);

// Packs the given files, each as one entry named by its last path component
// (a listed symbolic link is read where it leads). Two files with the same
// name refuse the archive.
Result zipFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& archive);

struct UnzipLimits {
    std::uint64_t maxEntryBytes = std::uint64_t(1) << 30;  // 1 GiB
    std::uint64_t maxTotalBytes = std::uint64_t(4) << 30;  // 4 GiB
};

// Decides whether an entry may write into `folder` (a normalised path: the
// folder a file entry lands in, or a folder entry itself). It must lie inside
// the target or be the target, with the symbolic links that already exist
// resolved; the default checks exactly that.
using LandingCheck = std::function<bool(const std::string& folder)>;

// Unpacks `archive` into `destination` (created when missing).
Result unzip(const std::filesystem::path& archive, const std::filesystem::path& destination, bool overwrite,
             const UnzipLimits& limits = {}, const LandingCheck& allowLanding = {});

}  // namespace platform::zip
