/*
 * Packs folders or lists of files into deflated zip archives and unpacks archives again, using
 * libzip with custom data sources on both sides. Packing first builds a flat list of entries, then
 * registers one source per file, and the file contents are read only while libzip closes the
 * archive. Unpacking runs in two passes: every entry's name, type, declared size and landing
 * folder is checked before the first folder or file is created, then the entries are written in
 * archive order. The sizes and CRCs recorded by the first pass are what the second pass holds the
 * inflated data to. Source objects live on the heap and pass to libzip, which deletes them through
 * the free command.
 */
#include "platform/Zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/ScopedFd.hpp"

namespace fs = std::filesystem;

namespace platform::zip {
namespace {

// Size of the one buffer that unzip allocates and every writeEntry call reuses.
constexpr std::size_t kChunk = 256 * 1024;
constexpr zip_uint32_t kDeflateLevel = 6;

Result fail(Status status, std::string message) { return Result{status, std::move(message)}; }

// Discarding drops pending changes without writing them, so an early return from writeArchive
// leaves no half-built archive. After a successful zip_close the handle must be released, because
// libzip has then already freed the archive.
struct ArchiveCloser {
    void operator()(zip_t* za) const {
        if (za) zip_discard(za);
    }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* f) const {
        if (f) zip_fclose(f);
    }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

// The commands both of our libzip sources answer alike (a source has `size`,
// `mtime` and `error`, and is owned by libzip once handed over): its stat,
// its last error, its end; anything else is not supported.
template <class Source>
zip_int64_t answerCommon(Source* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            // The caller supplies the buffer, so it has to hold a whole zip_stat_t before anything
            // is written into it.
            if (len < sizeof(*st)) {
                zip_error_set(&self->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            // The init clears the valid mask; only the two fields filled in below are then
            // flagged, so libzip treats the rest as unknown.
            zip_stat_init(st);
            st->size = self->size;
            st->mtime = self->mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, len);
        // This is the last command a source receives. It deletes the object, which is why sources
        // must come from new and why nobody else may delete one once libzip holds it.
        case ZIP_SOURCE_FREE:
            zip_error_fini(&self->error);
            delete self;
            return 0;
        default:
            // The error is stored as well as signalled by -1, because libzip fetches the reason
            // later with ZIP_SOURCE_ERROR.
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// ---------------------------------------------------------------- packing

// One file streamed into the archive while it is written: opened only when
// libzip reads it (so thousands of entries never hold thousands of
// descriptors), without following a link in its last component.
struct FileSource {
    std::string path;
    // Size and time come from planning, so a stat request is answered without touching the file.
    std::uint64_t size = 0;
    time_t mtime = 0;
    ScopedFd fd;
    zip_error_t error{};

    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<FileSource*>(user);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                // Links were resolved or ruled out during planning, so a link found here appeared
                // since then; O_NOFOLLOW makes the open fail instead of reading its target.
                self->fd.reset(::open(self->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!self->fd) {
                    // writeArchive looks for this code after zip_close to tell a vanished source
                    // from a failed write.
                    zip_error_set(&self->error, ZIP_ER_OPEN, errno);
                    return -1;
                }
                return 0;
            case ZIP_SOURCE_READ: {
                // Only an interrupted read is repeated. A short count is passed on as it is, and 0
                // tells libzip that the file has ended.
                for (;;) {
                    const ssize_t n = ::read(self->fd.get(), data, len);
                    if (n >= 0) return n;
                    if (errno == EINTR) continue;
                    zip_error_set(&self->error, ZIP_ER_READ, errno);
                    return -1;
                }
            }
            case ZIP_SOURCE_CLOSE:
                self->fd.reset();
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                // Seeking is not offered, so libzip reads the file once from front to back. The
                // list must end with -1, and a command newly handled in this switch has to be
                // added here too.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                return answerCommon(self, data, len, cmd);
        }
    }
};

struct PlannedEntry {
    std::string name;  // "a/b.txt" or "a/" for a folder
    std::string path;  // file to read ("" for a folder)
    bool directory = false;
    std::uint64_t size = 0;
    time_t mtime = 0;
};

// Uses lstat, so a symbolic link counts as not regular; callers resolve links first. On failure
// the entry is left unchanged.
bool statRegular(const std::string& path, PlannedEntry& e) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.mtime = st.st_mtime;
    return true;
}

// Compares whole components, so "/a/bc" is not within "/a/b", while a path is within itself. The
// comparison is purely textual: links must already be resolved on both sides.
bool isWithin(const fs::path& path, const fs::path& root) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

// Walks `dir` (a canonical path) depth-first in name order.
bool plan(const fs::path& root, const fs::path& dir, const std::string& prefix, std::vector<PlannedEntry>& out,
          std::string& error) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    // An error ends the loop through ec and is reported below, so a partly read folder fails the
    // plan instead of yielding a partial list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
    if (ec) {
        error = "cannot list " + dir.string() + ": " + ec.message();
        return false;
    }
    // Directory iteration has no defined order; sorting gives the same entry order for the same
    // tree.
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& child : children) {
        const std::string name = prefix + child.path().filename().string();
        // Looks at the child itself, not at a link's target. A child whose status cannot be read
        // is left out and the walk goes on.
        const fs::file_status st = child.symlink_status(ec);
        if (ec) continue;
        if (fs::is_symlink(st)) {
            // Followed only to a regular file inside the folder; never into a
            // folder (no loops) and never out.
            const fs::path target = fs::canonical(child.path(), ec);
            // A dangling or circular link fails to resolve and is skipped, like one that leads out
            // of the root.
            if (ec || !isWithin(target, root)) continue;
            // The entry carries the link's name but the target's contents, so the archive holds a
            // plain file and no link.
            PlannedEntry e{name, target.string()};
            if (statRegular(e.path, e)) out.push_back(std::move(e));
        } else if (fs::is_directory(st)) {
            // The folder gets its own entry ahead of its contents, so an empty folder is kept as
            // well. For folder "a" holding "b.txt" the list receives "a/" and then "a/b.txt".
            PlannedEntry e{name + "/", "", true};
            out.push_back(std::move(e));
            if (!plan(root, child.path(), name + "/", out, error)) return false;
        } else if (fs::is_regular_file(st)) {
            PlannedEntry e{name, child.path().string()};
            if (statRegular(e.path, e)) out.push_back(std::move(e));
        }
    }
    return true;
}

// The 22-byte end record of an archive without entries (libzip writes no
// file for an empty archive).
Result writeEmptyArchive(const fs::path& archive) {
    static const unsigned char eocd[22] = {0x50, 0x4b, 0x05, 0x06};
    // O_EXCL makes the creation fail with EEXIST if something, even a dangling link, has appeared
    // at the path since the caller's check.
    ScopedFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        if (errno == EEXIST) return fail(Status::ArchiveExists, "archive exists");
        return fail(Status::WriteFailed, std::string("cannot create archive: ") + std::strerror(errno));
    }
    // A short write or a failed close both count as failure, since a close can report a delayed
    // write error; the partial file is then removed.
    if (::write(fd.get(), eocd, sizeof eocd) != static_cast<ssize_t>(sizeof eocd) || !fd.close()) {
        ::unlink(archive.c_str());
        return fail(Status::WriteFailed, "cannot write archive");
    }
    return {};
}

// Registers all entries and lets zip_close do the actual reading, compressing and writing. Errors
// in a source file therefore surface at the close, not in the loop.
Result writeArchive(const std::vector<PlannedEntry>& entries, const fs::path& archive) {
    std::error_code ec;
    // The link itself is tested, so a dangling link also counts as existing. A status that cannot
    // be read is not decided here but left to the open that follows.
    if (fs::symlink_status(archive, ec).type() != fs::file_type::not_found && !ec)
        return fail(Status::ArchiveExists, "archive exists");
    if (entries.empty()) return writeEmptyArchive(archive);

    int err = 0;
    ArchiveHandle za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &err));
    if (!za) {
        if (err == ZIP_ER_EXISTS) return fail(Status::ArchiveExists, "archive exists");
        // zip_open reports only a number; this temporary error object turns it into text. The
        // message is copied into the result before the object is released.
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        Result r = fail(Status::WriteFailed, zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return r;
    }
    for (const auto& e : entries) {
        zip_int64_t index;
        if (e.directory) {
            index = zip_dir_add(za.get(), e.name.c_str(), ZIP_FL_ENC_GUESS);
            if (index < 0) return fail(Status::WriteFailed, zip_strerror(za.get()));
            // The Unix mode sits in the upper 16 bits: S_IFDIR | 0755 is 0x41ED, stored as
            // 0x41ED0000. The modes are fixed, so the source's own permissions are not carried
            // over.
            zip_file_set_external_attributes(za.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFDIR | 0755) << 16);
            continue;
        }
        // Allocated raw because ownership moves in stages: ours until zip_source_function
        // succeeds, then the zip source's, and finally the archive's once zip_file_add succeeds.
        auto* src = new FileSource();
        src->path = e.path;
        src->size = e.size;
        src->mtime = e.mtime;
        zip_error_init(&src->error);
        zip_source_t* zs = zip_source_function(za.get(), &FileSource::callback, src);
        if (!zs) {
            // No zip source exists yet, so no free command will come and the object has to be
            // deleted by hand.
            zip_error_fini(&src->error);
            delete src;
            return fail(Status::WriteFailed, zip_strerror(za.get()));
        }
        index = zip_file_add(za.get(), e.name.c_str(), zs, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            // The failed add left the source with us. Freeing it sends ZIP_SOURCE_FREE, which
            // deletes src, so deleting src here as well would be a double free.
            zip_source_free(zs);
            return fail(Status::WriteFailed, zip_strerror(za.get()));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(za.get(), i, ZIP_CM_DEFLATE, kDeflateLevel);
        zip_file_set_external_attributes(za.get(), i, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFREG | 0644) << 16);
    }
    // On failure the archive stays open, so its error can still be read and the handle discards it
    // on return.
    if (zip_close(za.get()) != 0) {
        // A source that went missing meanwhile reads as a missing source.
        const zip_error_t* ze = zip_get_error(za.get());
        const Status s = zip_error_code_zip(ze) == ZIP_ER_OPEN ? Status::SourceMissing : Status::WriteFailed;
        return fail(s, zip_strerror(za.get()));
    }
    // A successful close has freed the archive; without the release, the handle would discard it a
    // second time.
    za.release();
    return {};
}

// ---------------------------------------------------------------- unpacking

// The entry name as a relative path, or "" when it is refused.
std::string checkedName(const char* raw) {
    if (!raw || !*raw) return "";
    std::string name(raw);
    if (name[0] == '/' || name.find('\\') != std::string::npos) return "";
    if (name.size() >= 2 && name[1] == ':') return "";
    std::size_t i = 0;
    bool any = false;
    // The bound is inclusive so that the part after the last slash is examined too. For "a/" the
    // second round starts at 2, the name's size, where substr still yields an empty part.
    while (i <= name.size()) {
        std::size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        const std::string part = name.substr(i, j - i);
        if (part == "..") return "";
        if (!part.empty() && part != ".") any = true;
        i = j + 1;
    }
    return any ? name : "";
}

// The archive being unpacked, read with pread through a read-ahead buffer:
// libzip seeks before every read and stats its source for every entry it
// opens, which here costs no system call.
struct ArchiveReader {
    ScopedFd fd;
    std::uint64_t size = 0;
    time_t mtime = 0;
    // The logical position shared by read, seek and tell. pread takes an explicit offset, so the
    // descriptor's own position plays no role.
    std::uint64_t pos = 0;
    std::vector<unsigned char> ahead;
    // After a fill, the first aheadLength bytes of the buffer are the file's bytes starting at
    // aheadStart.
    std::uint64_t aheadStart = 0;
    std::size_t aheadLength = 0;
    zip_error_t error{};

    static constexpr std::size_t kAhead = 64 * 1024;

    // Serves a request from the buffer only if it lies there completely; otherwise it refills from
    // pos. In a 100000-byte file, reading 30 bytes at 0 buffers 65536; 10 bytes at 65530 would end
    // at 65540, so the buffer is refilled with the 34470 bytes from 65530 on.
    zip_int64_t read(unsigned char* out, std::uint64_t len) {
        if (pos >= size || len == 0) return 0;
        len = std::min<std::uint64_t>(len, size - pos);
        if (pos >= aheadStart && pos + len <= aheadStart + aheadLength) {
            std::memcpy(out, ahead.data() + (pos - aheadStart), static_cast<std::size_t>(len));
            pos += len;
            return static_cast<zip_int64_t>(len);
        }
        // A request at least as large as the buffer goes straight to the caller's memory, sparing
        // a copy and leaving the buffered range as it was.
        if (len >= kAhead) {
            const ssize_t n = preadAll(out, static_cast<std::size_t>(len), pos);
            if (n < 0) return -1;
            pos += static_cast<std::uint64_t>(n);
            return n;
        }
        ahead.resize(kAhead);
        const ssize_t n = preadAll(ahead.data(), kAhead, pos);
        if (n < 0) return -1;
        aheadStart = pos;
        aheadLength = static_cast<std::size_t>(n);
        // The fill can bring less than asked for if the file has shrunk since it was opened.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(len, aheadLength));
        std::memcpy(out, ahead.data(), take);
        pos += take;
        return static_cast<zip_int64_t>(take);
    }

    // Repeats until len bytes have arrived or the file ends, so a result below len means end of
    // file. It does not move pos.
    ssize_t preadAll(unsigned char* out, std::size_t len, std::uint64_t at) {
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::pread(fd.get(), out + done, len - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }

    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<ArchiveReader*>(user);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                // The descriptor stays open for the reader's whole life, so opening only rewinds
                // and closing does nothing; libzip may do both repeatedly.
                self->pos = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return self->read(static_cast<unsigned char*>(data), len);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_SEEK: {
                // libzip's helper decodes the seek request from data, rejects targets outside 0 to
                // size, and records the error itself.
                const zip_int64_t at = zip_source_seek_compute_offset(self->pos, self->size, data, len, &self->error);
                if (at < 0) return -1;
                self->pos = static_cast<std::uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(self->pos);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
            default:
                return answerCommon(self, data, len, cmd);
        }
    }
};

// Opens an archive to read through an ArchiveReader.
ArchiveHandle openForReading(const fs::path& archive, std::string& error) {
    // The reader belongs to this function until a zip source wraps it, so each earlier exit
    // finishes its error object and deletes it.
    auto* reader = new ArchiveReader();
    zip_error_init(&reader->error);
    reader->fd.reset(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Checks the opened descriptor, not the path, so the answer concerns the very file that will
    // be read.
    if (!reader->fd || ::fstat(reader->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot open " + archive.string();
        zip_error_fini(&reader->error);
        delete reader;
        return nullptr;
    }
    if (st.st_size == 0) {
        // libzip reads an empty file as an empty archive; it is no archive.
        error = "not a zip archive: " + archive.string();
        zip_error_fini(&reader->error);
        delete reader;
        return nullptr;
    }
    reader->size = static_cast<std::uint64_t>(st.st_size);
    reader->mtime = st.st_mtime;
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_function_create(&ArchiveReader::callback, reader, &ze);
    if (!src) {
        error = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        zip_error_fini(&reader->error);
        delete reader;
        return nullptr;
    }
    // ZIP_CHECKCONS asks libzip for stricter consistency checks on opening. The source passes to
    // the archive only on success, hence the explicit free below.
    ArchiveHandle za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze));
    if (!za) {
        error = zip_error_strerror(&ze);
        zip_source_free(src);  // frees the reader
    }
    zip_error_fini(&ze);
    return za;
}

// The destination with its existing symbolic links resolved, worked out once.
struct DefaultLanding {
    fs::path root;
    bool usable = false;
    // weakly_canonical accepts a path whose tail does not exist yet, so this works before the
    // destination is created. If resolving fails, usable stays false and every folder is refused.
    explicit DefaultLanding(const fs::path& destination) {
        std::error_code ec;
        root = fs::weakly_canonical(destination, ec).lexically_normal();
        usable = !ec;
    }
    // Resolves the links on the folder's existing part before comparing. If "/out/x" is a link to
    // "/etc", an entry "x/f" has the folder "/out/x", which resolves to "/etc" and is refused.
    bool operator()(const std::string& folder) const {
        std::error_code ec;
        const fs::path p = fs::weakly_canonical(folder, ec);
        return usable && !ec && isWithin(p.lexically_normal(), root);
    }
};

// What the first pass of unzip found acceptable; size and crc are the archive's declared values,
// which writeEntry compares with the real data.
struct Planned {
    zip_uint64_t index;
    fs::path path;
    bool directory;
    std::uint64_t size;
    std::uint32_t crc;
};

// Creates a new file for an entry: at its path when nothing is there, else a
// temporary beside it that is renamed over the path once complete (so an
// existing file or symbolic link there is replaced, never written through).
// `placeAt` is the temporary's path, or "" when writing in place.
ScopedFd createOutput(const fs::path& path, std::string& placeAt) {
    placeAt.clear();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    ScopedFd fd(::open(path.c_str(), flags, 0644));
    // Failures other than an occupied path are returned as an empty descriptor, with errno left
    // for the caller's message.
    if (fd || errno != EEXIST) return fd;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The temporary shares the target's folder so that the later rename stays on one file
        // system. The process id separates processes, and the atomic counter separates calls
        // within one.
        const std::string temp = (path.parent_path() / (".unzip-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(counter.fetch_add(1))))
                                     .string();
        fd.reset(::open(temp.c_str(), flags, 0644));
        if (fd) {
            placeAt = temp;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return fd;
}

// Inflates one entry into a new file and makes it final only after length, CRC and close have all
// succeeded. The buffer must not be empty, or the first read would look like the end of the entry.
Result writeEntry(zip_t* za, const Planned& e, std::vector<unsigned char>& buffer) {
    EntryHandle in(zip_fopen_index(za, e.index, 0));
    if (!in) return fail(Status::Corrupt, zip_strerror(za));

    std::string temp;
    ScopedFd out = createOutput(e.path, temp);
    if (!out) return fail(Status::WriteFailed, "cannot create " + e.path.string() + ": " + std::strerror(errno));
    // Whatever this call created goes away unless the entry is complete.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } cleanup{temp.empty() ? e.path.string() : temp};

    std::uint64_t total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        // Ask for one byte past the declared size at most, so an entry that
        // inflates beyond it is caught without inflating the rest.
        const std::uint64_t room = e.size - total + 1;
        // For a declared size of 10 the first request is for 11 bytes. If 10 arrive, the next
        // request is for 1 and should return 0; if 11 arrive, the total exceeds the size and the
        // entry is rejected before that chunk is written.
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), room));
        if (n < 0) return fail(Status::Corrupt, zip_file_strerror(in.get()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > e.size) return fail(Status::Corrupt, "entry longer than declared: " + e.path.string());
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
        // write may accept only part of the chunk, so the rest is offered again from where it
        // stopped.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(Status::WriteFailed, std::string("write failed: ") + std::strerror(errno));
            }
            done += w;
        }
    }
    if (total != e.size) return fail(Status::Corrupt, "entry shorter than declared: " + e.path.string());
    if (static_cast<std::uint32_t>(crc) != e.crc) return fail(Status::Corrupt, "CRC-32 mismatch: " + e.path.string());
    // Closed before the rename, so that a late write error is noticed while an existing file at
    // the path is still untouched.
    if (!out.close()) return fail(Status::WriteFailed, "cannot finish " + e.path.string());
    // rename() replaces a symbolic link at the path itself, never its target.
    if (!temp.empty() && ::rename(temp.c_str(), e.path.c_str()) != 0)
        return fail(Status::WriteFailed, "cannot place " + e.path.string() + ": " + std::strerror(errno));
    // An empty path disarms the cleanup; this must remain the last step, since every earlier
    // return relies on the removal.
    cleanup.path.clear();
    return {};
}

// Folders made so far, so that entries sharing one cost no further calls.
class FolderMaker {
public:
    bool make(const fs::path& dir, std::error_code& ec) {
        if (made_.count(dir.native())) return true;
        // create_directories returns false for a folder that already exists, so only ec tells
        // success from failure.
        fs::create_directories(dir, ec);
        if (ec) return false;
        made_.insert(dir.native());
        return true;
    }

private:
    std::unordered_set<std::string> made_;
};

}  // namespace

Result zipDirectory(const fs::path& directory, const fs::path& archive) {
    std::error_code ec;
    // The root has to be canonical because plan compares it with the canonical targets of links.
    const fs::path root = fs::canonical(directory, ec);
    if (ec || !fs::is_directory(root, ec)) return fail(Status::SourceMissing, "no folder " + directory.string());
    std::vector<PlannedEntry> entries;
    std::string error;
    // The list is complete before the archive is created, so a new archive placed inside the
    // folder does not contain itself.
    if (!plan(root, root, "", entries, error)) return fail(Status::SourceMissing, error);
    return writeArchive(entries, archive);
}

Result zipFiles(const std::vector<fs::path>& files, const fs::path& archive) {
    std::vector<PlannedEntry> entries;
    for (const auto& f : files) {
        // A listed file is read where its links lead; the entry keeps the
        // name it was listed under.
        std::error_code ec;
        const fs::path real = fs::canonical(f, ec);
        PlannedEntry e{f.filename().string(), real.string()};
        if (ec || e.name.empty() || !statRegular(e.path, e))
            return fail(Status::SourceMissing, "no file " + f.string());
        // Entries keep only the last path component, so "a/x.txt" and "b/x.txt" would both become
        // "x.txt"; such a list is rejected before anything is written.
        for (const auto& other : entries)
            if (other.name == e.name) return fail(Status::WriteFailed, "two files named " + e.name);
        entries.push_back(std::move(e));
    }
    return writeArchive(entries, archive);
}

Result unzip(const fs::path& archive, const fs::path& destination, bool overwrite, const UnzipLimits& limits,
             const LandingCheck& allowLanding) {
    std::string openError;
    ArchiveHandle za = openForReading(archive, openError);
    if (!za) return fail(Status::OpenFailed, openError);
    const fs::path dest = destination.lexically_normal();
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0) return fail(Status::OpenFailed, zip_strerror(za.get()));

    // Every entry is checked before anything is written. Entries mostly
    // share folders: each folder is checked once.
    const DefaultLanding fallbackLanding(dest);
    std::unordered_map<std::string, bool> checkedFolders;
    std::vector<Planned> planned;
    planned.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), i, 0, &st) != 0) return fail(Status::Corrupt, zip_strerror(za.get()));
        const std::string name = checkedName(st.name);
        if (name.empty()) return fail(Status::Refused, std::string("entry name refused: ") + (st.name ? st.name : ""));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // The attributes hold a Unix mode only if the entry says it was made on Unix. A symbolic
        // link with mode 0xA1FF in the upper half yields type 0xA000 and is refused; type 0 means
        // none was recorded and passes.
        if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const mode_t type = (attributes >> 16) & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return fail(Status::Refused, "link or special file refused: " + name);
        }
        const bool directory = name.back() == '/';
        if (!directory) {
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                return fail(Status::Refused, "encrypted entry: " + name);
            if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
                return fail(Status::Refused, "unsupported compression: " + name);
            // Both values are required because writeEntry has nothing else to verify the inflated
            // data against.
            if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC))
                return fail(Status::Corrupt, "entry without size or CRC: " + name);
            if (st.size > limits.maxEntryBytes) return fail(Status::Refused, "entry too large: " + name);
            // The limits are applied to declared sizes, which is enough because writeEntry stops
            // an entry that inflates past its own.
            total += st.size;
            if (total > limits.maxTotalBytes) return fail(Status::Refused, "archive too large");
        }
        std::string landing = (dest / name).lexically_normal().string();
        while (landing.size() > 1 && landing.back() == '/') landing.pop_back();
        if (landing == dest.string()) return fail(Status::Refused, "entry names the target itself: " + name);
        // A file replaces whatever is at its path, so the folder it goes into
        // is what must stay inside; a folder entry is entered, so itself.
        const std::string folder = directory ? landing : fs::path(landing).parent_path().string();
        // The verdict is remembered per folder, so a caller's check runs once for a folder however
        // many entries share it. A supplied allowLanding replaces the default check; the two are
        // not combined.
        auto known = checkedFolders.find(folder);
        if (known == checkedFolders.end())
            known = checkedFolders.emplace(folder, allowLanding ? allowLanding(folder) : fallbackLanding(folder)).first;
        if (!known->second) return fail(Status::Refused, "entry lands outside: " + name);
        planned.push_back(Planned{i, fs::path(landing), directory, st.size, st.crc});
    }

    std::error_code ec;
    FolderMaker folders;
    if (!folders.make(dest, ec)) return fail(Status::WriteFailed, "cannot create " + dest.string() + ": " + ec.message());
    std::vector<unsigned char> buffer(kChunk);
    for (const auto& e : planned) {
        // The parent is created even if the archive has no entry for it, since an archive may list
        // "a/b.txt" without "a/".
        if (!folders.make(e.directory ? e.path : e.path.parent_path(), ec))
            return fail(Status::WriteFailed, "cannot create folder for " + e.path.string() + ": " + ec.message());
        if (e.directory) continue;
        // Without overwrite an occupied path, even one holding a dangling link, is skipped
        // silently and does not count as an error.
        if (!overwrite && fs::symlink_status(e.path, ec).type() != fs::file_type::not_found) continue;
        Result r = writeEntry(za.get(), e, buffer);
        // The first failure ends the run; entries completed before it stay on disk.
        if (!r.ok()) return r;
    }
    return {};
}

}  // namespace platform::zip
