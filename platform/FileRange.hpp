#pragma once
// Byte-range reads and writes of single files for page plugins. Every size a
// caller passes here may come from a page, so nothing allocates from it: a
// read is measured against the file's real size and the caller's limit before
// any buffer exists, and writes refuse ends past `kMaxFileBytes`.
//
// Any thread; each call opens and closes its own descriptor.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScopedFd.hpp"

namespace platform::filerange {

using Bytes = std::vector<std::uint8_t>;

// Largest file a page may make: no write or truncate ends past this many
// bytes (1 GiB), so no later digest or copy works through terabytes.
inline constexpr std::int64_t kMaxFileBytes = std::int64_t(1) << 30;

// Opens a file (not a folder) for reading and fills `st`; an empty holder
// when it cannot be opened or is a folder.
ScopedFd openFileForReading(const std::string& path, struct stat& st);

// The bytes a read selects in a file of `fileSize` bytes: an inclusive range
// [start, end] when both are given, clamped to the file, otherwise the whole
// file. An end before the start selects nothing.
struct Span {
    std::int64_t offset = 0;
    std::int64_t count = 0;
};
Span selectSpan(std::int64_t fileSize, std::optional<std::int64_t> start, std::optional<std::int64_t> end);

enum class ReadStatus { Ok, CannotOpen, TooLarge, ReadFailed };
struct ReadOutcome {
    ReadStatus status = ReadStatus::CannotOpen;
    Bytes bytes;
};
// Reads the span `selectSpan` gives. A span longer than `maxBytes` is
// refused with TooLarge before anything is allocated.
ReadOutcome readRange(const std::string& path, std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                      std::uint64_t maxBytes);

enum class WriteStatus { Ok, NotFound, CannotOpen, TooLarge, Failed };

// Writes `bytes` at `position` of an existing file and ends the file right
// after them; synchronised to disk before it returns Ok. A negative position
// is Failed; an end past kMaxFileBytes is TooLarge and changes nothing.
WriteStatus writeAt(const std::string& path, const Bytes& bytes, std::int64_t position);

// Keeps at most `size` bytes of an existing file starting at `position`,
// moved to the front, then ends (or zero-extends) the file at `size`. A
// failure leaves the file's bytes as they were: a cut from the front is done
// in place with ftruncate, any other is written to a temporary file beside it
// that replaces the file by rename. Negative values are Failed; a size or
// position past kMaxFileBytes is TooLarge.
WriteStatus truncateKeeping(const std::string& path, std::int64_t size, std::int64_t position);

namespace testing {
// Makes every write through this module fail once `bytes` more bytes have
// been written (0: the next write fails). A negative value turns it off.
void failWritesAfter(std::int64_t bytes);
}  // namespace testing

}  // namespace platform::filerange
