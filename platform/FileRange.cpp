/*
 * Reads and writes parts of files by explicit offset, so no step depends on the descriptor's own
 * position. Reads go through selectSpan, which fits the asked range to the real size, and then
 * readAllAt. Writes go through writeAllAt, which also asks the test budget before each chunk.
 * writeAt changes the file in place, while truncateKeeping builds a replacement whenever the kept
 * bytes have to move.
 */
#include "platform/FileRange.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace platform::filerange {

namespace {

// -1 means no limit; zero or more is the number of bytes that may still be written.
std::atomic<std::int64_t> writeBudget{-1};

// Takes `n` bytes from the test budget; false when the budget says this
// write fails.
bool spendBudget(std::size_t& n) {
    std::int64_t left = writeBudget.load();
    if (left < 0) return true;
    if (left == 0) return false;
    // Shortens the chunk to what is left: a 10-byte write on a budget of 4 writes 4 bytes, then
    // fails on the next round with the budget at 0.
    n = std::min<std::size_t>(n, static_cast<std::size_t>(left));
    writeBudget.store(left - static_cast<std::int64_t>(n));
    return true;
}

// Returns fewer than `n` bytes only when the file ends first, so callers can take a short count as
// end of file; nullopt is a read error.
std::optional<std::size_t> readAllAt(int fd, std::uint8_t* into, std::size_t n, std::int64_t offset) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, into + got, n - got, offset + static_cast<std::int64_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

bool writeAllAt(int fd, const std::uint8_t* from, std::size_t n, std::int64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t chunk = n - done;
        if (!spendBudget(chunk)) {
            errno = EIO;
            return false;
        }
        ssize_t w = ::pwrite(fd, from + done, chunk, offset + static_cast<std::int64_t>(done));
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since going on without progress could loop
        // forever.
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Best effort: callers run this after the rename, when the new file is already in place, so a
// failure is not reported.
void syncFolder(const std::filesystem::path& folder) {
    ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// The file a path finally names (links followed), so a replacement by rename
// lands on the file and not on a link to it.
std::string finalPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

ScopedFd openFileForReading(const std::string& path, struct stat& st) {
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fd;
    // Opening a folder read-only succeeds, so the type has to be checked on the open descriptor.
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return ScopedFd();
    return fd;
}

Span selectSpan(std::int64_t fileSize, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    const std::int64_t size = std::max<std::int64_t>(fileSize, 0);
    if (!start || !end) return {0, size};
    if (*end < *start) return {std::clamp<std::int64_t>(*start, 0, size), 0};
    const std::int64_t from = std::clamp<std::int64_t>(*start, 0, size);
    // end - from + 1 without overflow for any page-given end.
    const std::int64_t last = std::min<std::int64_t>(*end, size - 1);
    // In a 10-byte file, 4 to 99 gives from 4, last 9 and count 6. A start of 20 is clamped to 10,
    // past last, so the count is 0. In an empty file last is at most -1, which also gives 0.
    return {from, last < from ? 0 : last - from + 1};
}

ReadOutcome readRange(const std::string& path, std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                      std::uint64_t maxBytes) {
    ReadOutcome out;
    struct stat st {};
    ScopedFd fd = openFileForReading(path, st);
    if (!fd) return out;
    const Span span = selectSpan(st.st_size, start, end);
    // The count is never negative, so the cast keeps its value.
    if (static_cast<std::uint64_t>(span.count) > maxBytes) {
        out.status = ReadStatus::TooLarge;
        return out;
    }
    out.bytes.resize(static_cast<std::size_t>(span.count));
    auto got = readAllAt(fd.get(), out.bytes.data(), out.bytes.size(), span.offset);
    if (!got) {
        out.bytes.clear();
        out.status = ReadStatus::ReadFailed;
        return out;
    }
    // The file may have shrunk since its size was taken; the result is then shorter but still Ok.
    out.bytes.resize(*got);
    out.status = ReadStatus::Ok;
    return out;
}

WriteStatus writeAt(const std::string& path, const Bytes& bytes, std::int64_t position) {
    if (position < 0) return WriteStatus::Failed;
    // Subtracting from the limit avoids overflow in position + size, and testing the position
    // first keeps the difference from going negative.
    if (position > kMaxFileBytes || static_cast<std::int64_t>(bytes.size()) > kMaxFileBytes - position)
        return WriteStatus::TooLarge;
    // Without O_CREAT a missing file is reported as NotFound, not made.
    ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? WriteStatus::NotFound : WriteStatus::CannotOpen;
    const std::int64_t end = position + static_cast<std::int64_t>(bytes.size());
    // The sync comes last so that it covers both the bytes and the new length. Writing 3 bytes at
    // position 5 of a 20-byte file leaves 8 bytes.
    bool ok = writeAllAt(fd.get(), bytes.data(), bytes.size(), position) && ::ftruncate(fd.get(), end) == 0 &&
              ::fsync(fd.get()) == 0;
    // Some file systems report a delayed write error only on close.
    if (!fd.close()) ok = false;
    return ok ? WriteStatus::Ok : WriteStatus::Failed;
}

WriteStatus truncateKeeping(const std::string& path, std::int64_t size, std::int64_t position) {
    if (size < 0 || position < 0) return WriteStatus::Failed;
    if (size > kMaxFileBytes || position > kMaxFileBytes) return WriteStatus::TooLarge;
    ScopedFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? WriteStatus::NotFound : WriteStatus::CannotOpen;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return WriteStatus::CannotOpen;

    if (position == 0) {
        // The kept bytes already stand at the front: cut or extend in place.
        const bool ok = ::ftruncate(fd.get(), size) == 0 && ::fsync(fd.get()) == 0;
        return fd.close() && ok ? WriteStatus::Ok : WriteStatus::Failed;
    }

    // The kept bytes move to the front: build the new contents beside the
    // file and swap them in, so a failure leaves the file as it was.
    const std::filesystem::path target = finalPath(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // The temporary file must share the target's folder, because rename cannot cross file systems.
    std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    ScopedFd tmp(::mkstemp(tmpl.data()));
    if (!tmp) return WriteStatus::Failed;
    // A position at or past the end keeps nothing, and the result is `size` zero bytes. For a
    // 10-byte file with position 4 and size 8, 6 bytes are copied and the later ftruncate adds 2
    // zeros.
    const std::int64_t available = position < st.st_size ? st.st_size - position : 0;
    std::int64_t left = std::min(size, available);
    // mkstemp makes the file private to its owner, so the old permission bits are copied over.
    bool ok = ::fchmod(tmp.get(), st.st_mode & 07777) == 0;
    // Run as root, the replacement would otherwise belong to root instead of the file's owner.
    if (ok && ::geteuid() == 0) (void)::fchown(tmp.get(), st.st_uid, st.st_gid);
    std::vector<std::uint8_t> buf(std::size_t(1) << 16);
    std::int64_t done = 0;
    while (ok && left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(buf.size())));
        auto got = readAllAt(fd.get(), buf.data(), want, position + done);
        // A short read means the file shrank during the copy; giving up keeps the original in
        // place.
        if (!got || *got != want) {
            ok = false;
            break;
        }
        ok = writeAllAt(tmp.get(), buf.data(), want, done);
        done += static_cast<std::int64_t>(want);
        left -= static_cast<std::int64_t>(want);
    }
    // Contents and length reach the disk before the rename, so a power cut cannot leave the name
    // on unfinished data.
    if (ok) ok = ::ftruncate(tmp.get(), size) == 0 && ::fsync(tmp.get()) == 0;
    if (!tmp.close()) ok = false;
    if (ok) ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return WriteStatus::Failed;
    }
    // The rename is a change to the folder, which needs its own sync to last through a power cut.
    syncFolder(folder);
    return WriteStatus::Ok;
}

namespace testing {
void failWritesAfter(std::int64_t bytes) { writeBudget.store(bytes < 0 ? -1 : bytes); }
}  // namespace testing

}  // namespace platform::filerange
