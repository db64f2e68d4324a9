#include "plugins/files_media/PGFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTFSUtil.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVLog.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "platform/FileUtil.hpp"
#include "platform/HttpClient.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Media.hpp"

namespace fs = std::filesystem;
namespace ph = PGPluginParamHelper;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Keys of the media information answer.
constexpr const char* kOrientationKey = "orientation";
constexpr const char* kWidthKey = "width";
constexpr const char* kHeightKey = "height";
constexpr const char* kTypeKey = "type";
constexpr const char* kBpsKey = "bps";
constexpr const char* kFilenameKey = "filename";

// Image headers larger than this are not looked at.
constexpr std::uint64_t kImagePixelCap = platform::image::kDefaultPixelCap;

std::string callbackIdOf(const PGMethod& m) {
    auto id = ph::getString(m.arguments, 0);
    return id ? *id : std::string();
}

json paramsOf(const PGMethod& m) {
    auto p = ph::getArray(m.arguments, 1);
    return p ? *p : json::array();
}

std::optional<std::string> stringParam(const json& params, std::size_t i) { return ph::getString(params, i); }

std::optional<std::int64_t> intParam(const json& params, std::size_t i) {
    auto n = ph::getNumber(params, i);
    if (!n) return std::nullopt;
    return ph::toInt64(*n);
}

bool truthParam(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return false;
}

// A page path, normalised; "" stays "".
std::string norm(const std::string& path) { return path.empty() ? path : PTPathUtil::standardizingPath(path); }

bool existsNoFollow(const std::string& path, bool* isDir = nullptr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (isDir) {
        struct stat target;
        *isDir = S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    }
    return true;
}

double modifiedMillis(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

bool validUTF8(const Bytes& b) {
    std::size_t i = 0;
    while (i < b.size()) {
        unsigned char c = b[i];
        int n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
            if (c < 0xC2) return false;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= b.size()) return false;
        for (int k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// Opens a file (not a folder) for reading and fills `st`; -1 otherwise.
int openFileForReading(const std::string& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `n` bytes at `offset`, stopping early only at the end of the
// file. The count read, or nullopt on a read error.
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

// Writes all `n` bytes at `offset`; false on any error.
bool writeAllAt(int fd, const std::uint8_t* from, std::size_t n, std::int64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd, from + done, n - done, offset + static_cast<std::int64_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Reads an inclusive byte range (or the whole file), clamped to the file's
// size. nullopt when the file cannot be opened or read.
std::optional<Bytes> readRange(const std::string& path, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    struct stat st;
    int fd = openFileForReading(path, st);
    if (fd < 0) return std::nullopt;
    const std::int64_t size = st.st_size;
    std::int64_t from = 0, count = size;
    if (start && end) {
        from = std::clamp<std::int64_t>(*start, 0, size);
        if (*end < *start) {
            count = 0;
        } else {
            // end - from + 1 without overflow for any page-given end.
            const std::int64_t last = std::min<std::int64_t>(*end, size - 1);
            count = last < from ? 0 : last - from + 1;
        }
    }
    Bytes out(static_cast<std::size_t>(count));
    auto got = readAllAt(fd, out.data(), out.size(), from);
    ::close(fd);
    if (!got) return std::nullopt;
    out.resize(*got);
    return out;
}

// Folds a system error of copy and move into the error table.
int foldCopyMoveError(int err) {
    switch (err) {
        case EIO: return 4;          // read failed
        case EFBIG: return 4;        // too large to read
        case ENOSPC: case EDQUOT: return 10;  // out of space
        case EACCES: case EPERM: case EROFS: return 6;  // no permission to write
        default: return 9;
    }
}

int errnoOf(const std::error_code& ec) { return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EIO; }

// The "%XX"-decoded text when every escape is whole and the result is
// UTF-8; otherwise the text as given, with `ok` false.
std::string percentDecode(const std::string& s, bool* ok) {
    auto out = platform::percentDecode(s);
    *ok = out && validUTF8(Bytes(out->begin(), out->end()));
    return *ok ? *out : s;
}

// The path part of a URL text (scheme and authority, query and fragment dropped).
std::string urlPath(const std::string& url) {
    std::string rest = url;
    auto scheme = rest.find("://");
    auto firstSlash = rest.find('/');
    if (scheme != std::string::npos && (firstSlash == std::string::npos || scheme < firstSlash)) {
        rest = rest.substr(scheme + 3);
        auto slash = rest.find('/');
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    auto cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest = rest.substr(0, cut);
    return rest;
}

std::optional<std::string> fileDigest(const std::string& path, platform::crypto::DigestKind kind) {
    struct stat st;
    int fd = openFileForReading(path, st);
    if (fd < 0) return std::nullopt;
    platform::crypto::Digest digest(kind);
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        digest.update(buf.data(), static_cast<std::size_t>(r));
    }
    ::close(fd);
    return platform::crypto::hexLower(digest.finish());
}

const char* orientationText(int exif) {
    switch (exif) {
        case 2: return "up-mirrored";
        case 3: return "down";
        case 4: return "down-mirrored";
        case 5: return "left-mirrored";
        case 6: return "right";
        case 7: return "right-mirrored";
        case 8: return "left";
        default: return "up";
    }
}

// One safe file name from a picked document's URL: the last component,
// percent-decoded, with no separators, NUL, "." or "..".
std::string safeDocumentName(const std::string& url) {
    std::string last = url;
    auto slash = last.rfind('/');
    if (slash != std::string::npos) last = last.substr(slash + 1);
    bool ok = true;
    std::string name = percentDecode(last, &ok);
    auto cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name == "." || name == "..") name.clear();
    return name;
}

template <class F>
void onMain(F&& f) {
    SLVCore::Instance().runInMainThread(std::forward<F>(f));
}

}  // namespace

// ---------------------------------------------------------------- PGDocument

void PGDocument::downloadWithDocumentURL(const std::string& fileURL,
                                         const std::function<void(std::optional<Bytes>)>& callback) {
    PGDocument doc(fileURL);
    if (doc.openDocument()) {
        callback(doc.data());
    } else {
        callback(std::nullopt);
    }
}

bool PGDocument::loadFromContents(const std::optional<Bytes>& contents, const std::string&) {
    data_ = contents;
    return contents.has_value();
}

bool PGDocument::openDocument() {
    std::string path = fileURL_;
    if (path.rfind("file://", 0) == 0) {
        bool ok = true;
        path = percentDecode(path.substr(7), &ok);
    }
    return loadFromContents(platform::readFile(path), PTPathUtil::pathExtension(path));
}

// ---------------------------------------------------------------- roots and helpers

void PGFile::registerClass() {
    PGMethodTable<PGFile> t;
    t.def("requestFileSystem", &PGFile::requestFileSystem)
        .def("resolveLocalFileSystemURL", &PGFile::resolveLocalFileSystemURL)
        .def("convertLocalFileSystemURL", &PGFile::convertLocalFileSystemURL)
        .def("convertAbsoluteFileSystem", &PGFile::convertAbsoluteFileSystem)
        .def("getFile", &PGFile::getFile)
        .def("getDirectory", &PGFile::getDirectory)
        .def("getMetadata", &PGFile::getMetadata)
        .def("getFileMetadata", &PGFile::getFileMetadata)
        .def("getParent", &PGFile::getParent)
        .def("readEntries", &PGFile::readEntries)
        .def("readAsText", &PGFile::readAsText)
        .def("readAsDataURL", &PGFile::readAsDataURL)
        .def("readAsBase64", &PGFile::readAsBase64)
        .def("write", &PGFile::write)
        .def("writeAsBinary", &PGFile::writeAsBinary)
        .def("truncate", &PGFile::truncate)
        .def("copyTo", &PGFile::copyTo)
        .def("moveTo", &PGFile::moveTo)
        .def("remove", &PGFile::remove)
        .def("removeRecursively", &PGFile::removeRecursively)
        .def("getFileInfo", &PGFile::getFileInfo)
        .def("getImageInfo", &PGFile::getImageInfo)
        .def("getAudioInfo", &PGFile::getAudioInfo)
        .def("getVideoInfo", &PGFile::getVideoInfo)
        .def("chooseFile", &PGFile::chooseFile);
    host::registerPlugin<PGFile>("PGFile", std::move(t));
}

void PGFile::initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                             const std::shared_ptr<SLVCoreAppContext>& context) {
    PGPlugin::initWithWebView(frame, context);
    setRoots();
}

void PGFile::onAppUpgradesNoClose() { setRoots(); }

void PGFile::setRoots() {
    auto ctx = appContext();
    privateWWW_ = ctx && !ctx->appInfo().wwwPath.empty() ? norm(ctx->appInfo().wwwPath.string()) : "";
    privateDocuments_ = ctx && !ctx->appInfo().documentPath.empty() ? norm(ctx->appInfo().documentPath.string()) : "";
    publicDocuments_ = PTPathUtil::runtimeDocumentPath();
    publicDownloads_ = PTPathUtil::runtimeDownloadPath();
    for (const auto* root : {&privateDocuments_, &publicDocuments_, &publicDownloads_})
        if (!root->empty()) PTPathUtil::ensureDirExist(*root);
}

std::string PGFile::getFSTypeName(long long type) {
    switch (type) {
        case 1: return "PRIVATE_WWW";
        case 2: return "PRIVATE_DOCUMENTS";
        case 3: return "PUBLIC_DOCUMENTS";
        case 4: return "PUBLIC_DOWNLOADS";
        default: return "Unkown File System";
    }
}

std::string PGFile::getErrorMeassge(long long code) {
    static const char* texts[] = {nullptr,
                                  "File not found",
                                  "Not authorized",
                                  "Cancel",
                                  "Not allowed to read",
                                  "Coding error",
                                  "No modification allowed",
                                  "Invalid state",
                                  "Grammatical errors",
                                  "Invalid edit",
                                  "Execution error",
                                  "Type does not match",
                                  "Path exists",
                                  "Directory is not empty"};
    const char* text = code >= 1 && code <= 13 ? texts[code] : "Unknown Error";
    return QVLocalizable::devLocalizedStringForKey(text);
}

std::string PGFile::getFSTypeRoot(long long type) const {
    switch (type) {
        case 1: return privateWWW_;
        case 2: return privateDocuments_;
        case 3: return publicDocuments_;
        case 4: return publicDownloads_;
        default: return "";
    }
}

long long PGFile::getFSTypeWithAPath(const std::string& path) const {
    const std::string p = norm(path);
    for (long long t = 1; t <= 4; ++t) {
        const std::string root = getFSTypeRoot(t);
        if (root.empty()) continue;
        if (p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/'))
            return t;
    }
    return 0;
}

nlohmann::json PGFile::getDirectoryEntry(const std::string& path, bool isDirectory) const {
    std::string p = path.size() > 1 && path.back() == '/' ? norm(path) : path;
    std::string remote = PTPathUtil::relativePath(p, appContext());
    return json{{"isFile", !isDirectory},
                {"isDirectory", isDirectory},
                {"fullPath", isDirectory ? p + "/" : p},
                {"remoteURL", remote},
                {"name", PTPathUtil::lastPathComponent(p)}};
}

bool PGFile::allowRead(const std::string& path) const {
    if (path.empty()) return false;
    const std::string p = norm(path);
    for (const auto* root : {&privateWWW_, &privateDocuments_, &publicDocuments_, &publicDownloads_})
        if (!root->empty() && PTPathUtil::isInside(p, *root, true)) return true;
    return PTPathUtil::isInside(p, PTPathUtil::runtimeTmpPath(), true);
}

bool PGFile::allowWrite(const std::string& path) const {
    if (path.empty()) return false;
    const std::string p = norm(path);
    for (const auto* root : {&privateDocuments_, &publicDocuments_, &publicDownloads_})
        if (!root->empty() && PTPathUtil::isInside(p, *root, false)) return true;
    return false;
}

bool PGFile::canCopyMoveSrc(const std::string& src, const std::string& dest) {
    // Refuses the source itself and anything in its subtree, compared
    // component-wise on normalised paths with links resolved.
    return !PTPathUtil::isInside(dest, src, true);
}

std::string PGFile::baseURL() const {
    auto f = JSFrameContext();
    return f ? f->baseURL : std::string();
}

void PGFile::answer(const std::string& cbId, int code) {
    toCallback(cbId, SLVPluginResult::resultWithError(code, getErrorMeassge(code)));
}

void PGFile::answerOK(const std::string& cbId, const nlohmann::json& payload) {
    toCallback(cbId, SLVPluginResult::resultWithStatus(PGCommandStatusOK, payload));
}

void PGFile::answerOK(const std::string& cbId) { toCallback(cbId, SLVPluginResult::resultWithStatus(PGCommandStatusOK)); }

// ---------------------------------------------------------------- roots and script paths

void PGFile::requestFileSystem(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    long long type = 1;
    if (auto n = ph::getNumber(params, 0)) {
        auto i = ph::toInt64(*n);
        type = i ? *i : 0;
    }
    const std::string root = getFSTypeRoot(type);
    if (type < 1 || type > 4 || root.empty()) return answer(cb, 8);
    answerOK(cb, json{{"name", getFSTypeName(type)}, {"root", getDirectoryEntry(root, true)}});
}

void PGFile::resolveLocalFileSystemURL(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    const std::string text = stringParam(params, 0).value_or("");
    if (text.empty()) return answer(cb, 5);
    std::string path;
    if (text[0] == '_') {
        path = PTPathUtil::absolutePath(text, appContext());
    } else if (text.rfind("file://", 0) == 0) {
        path = text.substr(7);
    } else {
        bool ok = true;
        std::string decoded = percentDecode(text, &ok);
        path = urlPath(decoded);
        if (path.size() < 2) return answer(cb, 5);
    }
    if (path.empty() || path[0] != '/') return answer(cb, 5);
    path = norm(path);
    if (!allowRead(path)) return answer(cb, 4);
    bool isDir = false;
    if (!existsNoFollow(path, &isDir)) return answer(cb, 1);
    json entry = getDirectoryEntry(path, isDir);
    const long long type = getFSTypeWithAPath(path);
    entry["type"] = type;
    entry["fsName"] = getFSTypeName(type);
    if (type != 0) entry["fsRoot"] = getDirectoryEntry(getFSTypeRoot(type), true);
    answerOK(cb, entry);
}

SyncResult PGFile::convertLocalFileSystemURL(const PGMethod& m) {
    if (m.arguments.empty()) return resultWithString("");
    auto v = ph::getString(m.arguments, 0);
    if (!v) return resultWithNull();
    std::string path = PTPathUtil::h5Path2SysPath(*v, baseURL(), appContext());
    return path.empty() ? resultWithNull() : resultWithString(path);
}

SyncResult PGFile::convertAbsoluteFileSystem(const PGMethod& m) {
    if (m.arguments.empty()) return resultWithString("");
    auto v = ph::getString(m.arguments, 0);
    if (!v) return resultWithNull();
    std::string path = PTPathUtil::sysPath2H5path(*v, appContext());
    return path.empty() ? resultWithNull() : resultWithString(path);
}

// ---------------------------------------------------------------- entries

void PGFile::getFile(const PGMethod& m) { getCommon(m, false); }
void PGFile::getDirectory(const PGMethod& m) { getCommon(m, true); }

void PGFile::getCommon(const PGMethod& m, bool isDir) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    const std::string dir = stringParam(params, 0).value_or("");
    const std::string name = stringParam(params, 1).value_or("");
    bool create = false, exclusive = false;
    if (auto opts = ph::getObject(params, 2)) {
        if (auto v = opts->find("create"); v != opts->end() && v->is_number()) create = truthParam(*v);
        if (auto v = opts->find("exclusive"); v != opts->end() && v->is_number()) exclusive = truthParam(*v);
        if (auto v = opts->find("create"); v != opts->end() && v->is_boolean()) create = v->get<bool>();
        if (auto v = opts->find("exclusive"); v != opts->end() && v->is_boolean()) exclusive = v->get<bool>();
    }
    // An absolute second parameter is the target itself; a relative one is
    // a name (or relative path) under the directory.
    std::string target = !name.empty() && name[0] == '/' ? name : PTPathUtil::appendPathComponent(dir, name);
    target = norm(target);
    if (target.empty() || target[0] != '/' || !allowRead(target)) return answer(cb, 4);
    bool existingIsDir = false;
    const bool exists = existsNoFollow(target, &existingIsDir);
    if (exists && existingIsDir != isDir) return answer(cb, 11);
    if (!exists && !create) return answer(cb, 1);
    if (exists && create && exclusive) return answer(cb, 12);
    if (exists) return answerOK(cb, getDirectoryEntry(target, isDir));
    if (!allowWrite(target)) return answer(cb, 6);
    std::error_code ec;
    bool ok = false;
    if (isDir) {
        ok = fs::create_directories(target, ec) || fs::is_directory(target, ec);
    } else {
        const auto parent = fs::path(target).parent_path();
        if (!fs::is_directory(parent, ec)) fs::create_directories(parent, ec);
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            ok = true;
        } else {
            ec = std::error_code(errno, std::generic_category());
        }
    }
    if (!ok) {
        if (ec) SLVLOG::shared().write("error creating directory: " + ec.message());
        return answer(cb, 3);
    }
    answerOK(cb, getDirectoryEntry(target, isDir));
}

void PGFile::getMetadata(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    const std::string path = norm(stringParam(params, 0).value_or(""));
    const bool deep = ph::at(params, 1) && truthParam(*ph::at(params, 1));
    if (!allowRead(path)) return answer(cb, 4);
    std::weak_ptr<PGFile> weak = std::static_pointer_cast<PGFile>(shared_from_this());
    platform::MainLoop::shared().runInBackground([weak, cb, path, deep] {
        std::int64_t dirs = 0, files = 0;
        const std::int64_t size = PTFSUtil::folderSizeAtPath(path, deep, &dirs, &files);
        onMain([weak, cb, path, size, dirs, files] {
            auto self = weak.lock();
            if (!self) return;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) return self->answer(cb, errno == ENOENT || errno == ENOTDIR ? 1 : 3);
            self->answerOK(cb, json{{"lastModifiedDate", modifiedMillis(st)},
                                    {"size", size < 0 ? 0 : size},
                                    {"directoryCount", dirs},
                                    {"fileCount", files}});
        });
    });
}

void PGFile::getFileMetadata(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    auto given = stringParam(params, 0);
    if (!given || given->empty()) return answer(cb, 1);
    const std::string path = norm(*given);
    if (!allowRead(path)) return answer(cb, 4);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return answer(cb, 1);
    answerOK(cb, json{{"size", static_cast<std::uint64_t>(st.st_size)},
                      {"fullPath", *given},
                      {"type", PTPathUtil::getMimeTypeFromPath(path)},
                      {"name", PTPathUtil::lastPathComponent(path)},
                      {"lastModifiedDate", modifiedMillis(st)}});
}

void PGFile::getParent(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    std::string path = stringParam(params, 0).value_or("");
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    path = norm(path);
    for (const auto* root : {&privateDocuments_, &privateWWW_, &publicDocuments_, &publicDownloads_})
        if (!root->empty() && path == *root) return answer(cb, 4);
    if (!allowRead(path)) return answer(cb, 4);
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return answer(cb, 1);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (!allowRead(parent)) return answer(cb, 4);
    bool isDir = false;
    if (!existsNoFollow(parent, &isDir)) return answer(cb, 1);
    answerOK(cb, getDirectoryEntry(parent, isDir));
}

void PGFile::readEntries(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    const std::string dir = norm(stringParam(params, 0).value_or(""));
    if (!allowRead(dir)) return answer(cb, 4);
    std::error_code ec;
    std::vector<std::string> names;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return answer(cb, 1);
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) return answer(cb, 1);
    std::sort(names.begin(), names.end());
    json list = json::array();
    for (const auto& n : names) {
        const std::string p = PTPathUtil::appendPathComponent(dir, n);
        bool isDir = false;
        existsNoFollow(p, &isDir);
        list.push_back(getDirectoryEntry(p, isDir));
    }
    answerOK(cb, list);
}

// ---------------------------------------------------------------- readers

void PGFile::readAsText(const PGMethod& m) { readCommon(m, 0); }
void PGFile::readAsDataURL(const PGMethod& m) { readCommon(m, 1); }
void PGFile::readAsBase64(const PGMethod& m) { readCommon(m, 2); }

void PGFile::readCommon(const PGMethod& m, int kind) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    auto given = stringParam(params, 0);
    const std::size_t rangeAt = kind == 0 ? 2 : 1;
    auto start = intParam(params, rangeAt);
    auto end = intParam(params, rangeAt + 1);
    if (kind == 0) {
        const std::string path = norm(given.value_or(""));
        if (!path.empty() && !allowRead(path)) return answer(cb, 4);
        auto bytes = path.empty() ? std::nullopt : readRange(path, start, end);
        if (!bytes) return answer(cb, 1);
        if (!validUTF8(*bytes)) return answer(cb, 5);
        return answerOK(cb, std::string(bytes->begin(), bytes->end()));
    }
    if (!given || given->empty()) return answer(cb, 8);
    const std::string path = norm(*given);
    if (!allowRead(path)) return answer(cb, 4);
    const std::string mime = PTPathUtil::getMimeTypeFromPath(path);
    if (mime.empty()) return answer(cb, 5);
    auto bytes = readRange(path, start, end);
    if (!bytes) return answer(cb, 1);
    const std::string b64 = platform::crypto::base64Encode(*bytes);
    if (kind == 1) return answerOK(cb, "data:" + mime + ";base64," + b64);
    answerOK(cb, b64);
}

// ---------------------------------------------------------------- writers

void PGFile::write(const PGMethod& m) { writeCommon(m, false); }
void PGFile::writeAsBinary(const PGMethod& m) { writeCommon(m, true); }

void PGFile::writeCommon(const PGMethod& m, bool binary) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    auto text = stringParam(params, 1);
    if (!text) return answer(cb, 11);
    Bytes data;
    if (binary) {
        auto decoded = platform::crypto::base64Decode(*text);
        if (!decoded) return answer(cb, 11);
        data = std::move(*decoded);
    } else {
        data.assign(text->begin(), text->end());
    }
    const std::int64_t pos = intParam(params, 2).value_or(0);
    auto given = stringParam(params, 0);
    if (!given || given->empty()) return answer(cb, 1);
    const std::string path = norm(*given);
    if (!allowWrite(path)) return answer(cb, 6);
    if (pos < 0) return answer(cb, 9);
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return answer(cb, 9);
    bool ok = ::ftruncate(fd, pos) == 0 && writeAllAt(fd, data.data(), data.size(), pos);
    if (ok) ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return answer(cb, 9);
    answerOK(cb, static_cast<std::int64_t>(data.size()));
}

void PGFile::truncate(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    const std::string path = norm(stringParam(params, 0).value_or(""));
    const std::int64_t size = intParam(params, 1).value_or(0);
    const std::int64_t pos = intParam(params, 2).value_or(0);
    if (!allowWrite(path)) return answer(cb, 6);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return answer(cb, errno == ENOENT ? 1 : 9);
    struct stat st;
    if (size < 0 || pos < 0 || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return answer(cb, 9);
    }
    // A size the file system cannot hold is refused before anything changes.
    if (size > st.st_size && ::ftruncate(fd, size) != 0) {
        ::close(fd);
        return answer(cb, 9);
    }
    const std::int64_t available = pos < st.st_size ? st.st_size - pos : 0;
    Bytes kept(static_cast<std::size_t>(std::min(size, available)));
    // The kept bytes must all be read before the file is emptied.
    const auto got = readAllAt(fd, kept.data(), kept.size(), pos);
    bool ok = got && *got == kept.size() && ::ftruncate(fd, 0) == 0 && writeAllAt(fd, kept.data(), kept.size(), 0);
    if (ok) ok = ::ftruncate(fd, size) == 0;
    if (ok) ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return answer(cb, 9);
    answerOK(cb, size);
}

// ---------------------------------------------------------------- copy, move, remove

void PGFile::copyTo(const PGMethod& m) { doCopyMove(m, true); }
void PGFile::moveTo(const PGMethod& m) { doCopyMove(m, false); }

void PGFile::doCopyMove(const PGMethod& m, bool isCopy) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    auto srcGiven = stringParam(params, 0);
    auto destDirGiven = stringParam(params, 1);
    auto newName = stringParam(params, 2);
    if (!srcGiven || !destDirGiven || !newName) return answer(cb, 1);
    const std::string src = norm(*srcGiven);
    const std::string destDir = norm(*destDirGiven);
    std::string name = *newName;
    while (!name.empty() && name.front() == '/') name.erase(name.begin());
    const std::string dest = norm(PTPathUtil::appendPathComponent(destDir, name));
    if (!allowWrite(dest)) return answer(cb, 6);
    if (!allowRead(src)) return answer(cb, 4);
    if (!isCopy && !allowWrite(src)) return answer(cb, 6);
    if (dest == src) return answer(cb, 9);
    bool srcIsDir = false, destDirIsDir = false;
    if (!existsNoFollow(src, &srcIsDir) || !existsNoFollow(destDir, &destDirIsDir) || !destDirIsDir)
        return answer(cb, 1);
    bool destIsDir = false;
    const bool destExists = existsNoFollow(dest, &destIsDir);
    if (srcIsDir && destExists && !destIsDir) return answer(cb, 9);
    if (srcIsDir && !canCopyMoveSrc(src, dest)) return answer(cb, 9);

    std::error_code ec;
    if (isCopy) {
        if (destExists) return answer(cb, 9);
        if (srcIsDir) {
            fs::copy(src, dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        } else {
            fs::copy(src, dest, fs::copy_options::copy_symlinks, ec);
        }
        if (ec) {
            std::error_code ignored;
            fs::remove_all(dest, ignored);
            return answer(cb, foldCopyMoveError(errnoOf(ec)));
        }
        return answerOK(cb, getDirectoryEntry(dest, srcIsDir));
    }
    // rename(2) replaces an existing file or empty directory in one step, so
    // a failed move leaves the destination as it was.
    if (::rename(src.c_str(), dest.c_str()) == 0) return answerOK(cb, getDirectoryEntry(dest, srcIsDir));
    const int err = errno;
    if (err != EXDEV) return answer(cb, err == ENOTEMPTY || err == EEXIST ? 9 : foldCopyMoveError(err));
    // Across file systems: copy beside the destination, swap it in, then drop the source.
    const std::string staging = PTPathUtil::uniquePathInPath(destDir);
    fs::copy(src, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || ::rename(staging.c_str(), dest.c_str()) != 0) {
        const int e = ec ? errnoOf(ec) : errno;
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return answer(cb, e == ENOTEMPTY || e == EEXIST ? 9 : foldCopyMoveError(e));
    }
    fs::remove_all(src, ec);
    answerOK(cb, getDirectoryEntry(dest, srcIsDir));
}

void PGFile::remove(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    const std::string path = norm(stringParam(params, 0).value_or(""));
    if (!allowWrite(path)) return answer(cb, 6);
    bool isDir = false;
    const bool exists = existsNoFollow(path, &isDir);
    std::error_code ec;
    if (exists && isDir && !fs::is_symlink(path, ec) && !fs::is_empty(path, ec)) return answer(cb, 13);
    if (!exists) return answer(cb, 1);
    doRemove(path, cb);
}

void PGFile::removeRecursively(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = paramsOf(m);
    const std::string path = norm(stringParam(params, 0).value_or(""));
    if (!path.empty()) {
        const std::string resolved = PTPathUtil::resolvedPath(path);
        for (const auto* root : {&publicDocuments_, &publicDownloads_, &privateDocuments_}) {
            if (root->empty() || resolved != PTPathUtil::resolvedPath(*root)) continue;
            // Clearing a root empties it; the root itself stays.
            std::error_code ec;
            bool ok = true;
            for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code e;
                fs::remove_all(it->path(), e);
                if (e) ok = false;
            }
            fs::create_directories(*root, ec);
            if (!ok) return answer(cb, 3);
            return answerOK(cb);
        }
    }
    if (!allowWrite(path)) return answer(cb, 6);
    doRemove(path, cb);
}

void PGFile::doRemove(const std::string& path, const std::string& cbId) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return answerOK(cbId);
    const int err = errnoOf(ec);
    if (err == ENOENT) return answer(cbId, 1);
    if (err == EACCES || err == EPERM || err == EROFS) return answer(cbId, 6);
    answer(cbId, 3);
}

// ---------------------------------------------------------------- file information

std::optional<std::string> PGFile::fileMD5HashWithPath(const std::string& path) {
    return fileDigest(path, platform::crypto::DigestKind::MD5);
}

std::optional<std::string> PGFile::fileSha1HashWithPath(const std::string& path) {
    return fileDigest(path, platform::crypto::DigestKind::SHA1);
}

void PGFile::getFileInfo(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json options = ph::getObject(m.arguments, 1).value_or(json::object());
    const std::string given = ph::getStringFromDict(options, "filePath").value_or("");
    std::string algorithm = ph::getStringFromDict(options, "digestAlgorithm").value_or("");
    std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool sha1 = algorithm == "sha1";
    const std::string path = PTPathUtil::h5Path2SysPath(given, baseURL(), appContext());
    if (path.empty()) return answer(cb, 1);
    if (!allowRead(path)) return answer(cb, 4);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return answer(cb, errno == ENOENT || errno == ENOTDIR ? 1 : 10);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::weak_ptr<PGFile> weak = std::static_pointer_cast<PGFile>(shared_from_this());
    SLVCore::Instance().runInBackgroudConcurrent([weak, cb, path, sha1, size] {
        auto digest = sha1 ? fileSha1HashWithPath(path) : fileMD5HashWithPath(path);
        onMain([weak, cb, digest, size] {
            auto self = weak.lock();
            if (!self) return;
            if (!digest) return self->answer(cb, 10);
            self->answerOK(cb, json{{"digest", *digest}, {"size", size}});
        });
    });
}

void PGFile::getImageInfo(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const std::string source = ph::getString(m.arguments, 1).value_or("");
    if (source.rfind("http", 0) != 0) {
        const std::string path = PTPathUtil::h5Path2SysPath(source, baseURL(), appContext());
        if (!path.empty() && !allowRead(path)) return answer(cb, 4);
        auto bytes = path.empty() ? std::nullopt : platform::readFile(path);
        return callGetImageInfoCallback(cb, bytes, path);
    }
    std::string savePath;
    if (auto save = ph::getString(m.arguments, 2); save && !save->empty()) {
        savePath = PTPathUtil::h5Path2SysPath(*save, baseURL(), appContext());
        if (!allowWrite(savePath)) return answer(cb, 6);
    }
    if (savePath.empty()) savePath = PTPathUtil::uniquePathInPath(PTPathUtil::runtimeTmpPath());
    std::weak_ptr<PGFile> weak = std::static_pointer_cast<PGFile>(shared_from_this());
    platform::HttpRequest request;
    request.url = source;
    platform::HttpCallbacks callbacks;
    callbacks.onComplete = [weak, cb, savePath](const platform::HttpResponse& r) {
        auto self = weak.lock();
        if (!self) return;
        if (!r.error.empty() || r.statusCode < 200 || r.statusCode >= 300)
            return self->toErrorCallback(cb, -1, QVLocalizable::devLocalizedStringForKey("Failed to download image"));
        PTPathUtil::ensureDirExist(fs::path(savePath).parent_path().string());
        const bool saved = platform::writeFileAtomically(savePath, r.body);
        self->callGetImageInfoCallback(cb, r.body, saved ? savePath : std::string());
    };
    platform::HttpClient::shared().start(std::move(request), std::move(callbacks));
}

void PGFile::callGetImageInfoCallback(const std::string& cbId, const std::optional<Bytes>& bytes,
                                      const std::string& imagePath) {
    std::optional<platform::image::ImageHeader> header;
    if (bytes) header = platform::image::probe(*bytes);
    const std::uint64_t pixels = header ? std::uint64_t(header->width) * std::uint64_t(header->height) : 0;
    if (!header || pixels > kImagePixelCap)
        return toErrorCallback(cbId, -1, QVLocalizable::devLocalizedStringForKey("Failed to read picture information"));
    toSucessCallback(cbId, json{{"path", imagePath.empty() ? "" : "file://" + imagePath},
                                {"width", static_cast<double>(header->orientedWidth())},
                                {"height", static_cast<double>(header->orientedHeight())},
                                {"orientation", orientationText(header->orientation)},
                                {"type", platform::image::formatName(header->format)}});
}

void PGFile::getVideoInfo(const PGMethod& m) { getAudioInfo(m); }

void PGFile::getAudioInfo(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json options = ph::getObject(m.arguments, 1).value_or(json::object());
    const std::string given = ph::getStringFromDict(options, "filePath").value_or("");
    const std::string path = PTPathUtil::h5Path2SysPath(given, baseURL(), appContext());
    if (!path.empty() && !allowRead(path)) return answer(cb, 4);
    std::weak_ptr<PGFile> weak = std::static_pointer_cast<PGFile>(shared_from_this());
    platform::MainLoop::shared().runInBackground([weak, cb, path] {
        auto result = platform::media::readInfo(path);
        json info = json::object();
        if (result.info) {
            const auto& mi = *result.info;
            info["duration"] = std::ceil(mi.duration);
            for (const auto& [format, items] : mi.metadata) {
                json dict = json::object();
                for (const auto& [key, value] : items) dict[key] = value;
                if (!dict.empty()) info[format] = dict;
            }
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            info["size"] = ec ? 0 : static_cast<std::uint64_t>(size);
            if (const auto* v = mi.firstTrack(platform::media::TrackKind::Video)) {
                const auto& t = v->transform;
                std::string orientation = "up";
                double w = v->naturalWidth, h = v->naturalHeight;
                if (t == platform::media::Transform{0, 1, -1, 0}) {
                    orientation = "right";
                    std::swap(w, h);
                } else if (t == platform::media::Transform{0, -1, 1, 0}) {
                    orientation = "left";
                    std::swap(w, h);
                } else if (t == platform::media::Transform{-1, 0, 0, -1}) {
                    orientation = "down";
                }
                info[kOrientationKey] = orientation;
                info[kWidthKey] = w;
                info[kHeightKey] = h;
                const std::string mime = PTPathUtil::getMimeTypeFromPath(path);
                info[kTypeKey] = mime.empty() ? "unknown" : mime;
                info[kBpsKey] = static_cast<std::int64_t>(v->estimatedDataRate + 0.5) / 1000;
                info["fps"] = v->nominalFrameRate;
                info["resolution"] = std::to_string(static_cast<int>(v->naturalWidth)) + "*" +
                                     std::to_string(static_cast<int>(v->naturalHeight));
            }
        }
        onMain([weak, cb, info, result] {
            auto self = weak.lock();
            if (!self) return;
            if (!result.info) return self->toErrorCallback(cb, result.error.code, result.error.message);
            self->toSucessCallback(cb, info);
        });
    });
}

// ---------------------------------------------------------------- document chooser

const std::vector<std::string>& PGFile::documentTypes() {
    static const std::vector<std::string> types = {
        "public.content",      "public.text",           "public.source-code",     "public.image",
        "public.xml",          "public.data",           "public.audiovisual-content", "com.adobe.pdf",
        "com.apple.keynote.key", "com.microsoft.word.doc", "com.microsoft.excel.xls", "com.microsoft.powerpoint.ppt"};
    return types;
}

void PGFile::chooseFile(const PGMethod& m) {
    if (m.arguments.empty()) return;
    // A chooser still on screen is cancelled first, so its call gets its one answer.
    if (auto previous = picker_; previous && previous->isPresented()) previous->cancel();
    picker_.reset();
    chooseFileCBID_ = callbackIdOf(m);
    if (!PGDocument::iCloudEnable()) return answer(chooseFileCBID_, 2);
    bool multiple = false;
    if (auto options = ph::getObject(m.arguments, 1)) {
        if (auto v = options->find("multiple"); v != options->end()) multiple = truthParam(*v);
        if (auto name = ph::getStringFromDict(*options, kFilenameKey)) chooseFileSaveFileName_ = *name;
    }
    picker_ = std::make_shared<platform::UIDocumentPickerViewController>(documentTypes(),
                                                                         platform::UIDocumentPickerViewController::Open);
    picker_->allowsMultipleSelection = multiple;
    picker_->delegate = std::static_pointer_cast<PGFile>(shared_from_this());
    platform::UIDocumentPickerViewController::present(picker_, SLVCore::Instance().persentViewController());
}

void PGFile::documentPickerWasCancelled(platform::UIDocumentPickerViewController& picker) {
    if (&picker != picker_.get()) return;  // a chooser this plugin no longer waits for
    picker_.reset();
    if (!chooseFileCBID_.empty()) answer(chooseFileCBID_, 3);
}

void PGFile::documentPickerDidPickDocumentsAtURLs(platform::UIDocumentPickerViewController& picker,
                                                  const std::vector<std::string>& urls) {
    if (&picker != picker_.get()) return;  // a chooser this plugin no longer waits for
    picker_.reset();
    if (urls.empty()) {
        if (!chooseFileCBID_.empty()) answer(chooseFileCBID_, 10);
        return;
    }
    downloadDocumentFileWithURLs(urls);
}

void PGFile::downloadDocumentFileWithURLs(const std::vector<std::string>& urls) {
    const std::string cb = chooseFileCBID_;
    if (cb.empty()) return;
    const std::string saveName = chooseFileSaveFileName_;
    const std::string downloads = publicDownloads_;
    const std::vector<std::string> writable = {privateDocuments_, publicDocuments_, publicDownloads_};
    std::weak_ptr<PGFile> weak = std::static_pointer_cast<PGFile>(shared_from_this());
    platform::MainLoop::shared().runInBackground([weak, cb, urls, saveName, downloads, writable] {
        // One answer per pick: every path, or the first failure.
        json files = json::array();
        int failure = 0;
        std::vector<std::string> taken;
        for (const auto& url : urls) {
            std::optional<Bytes> bytes;
            PGDocument::downloadWithDocumentURL(url, [&](std::optional<Bytes> b) { bytes = std::move(b); });
            if (!bytes) {
                failure = 10;
                break;
            }
            const std::string name = safeDocumentName(url);
            std::string target = PTPathUtil::standardizingPath(
                PTPathUtil::absolutePath(saveName, downloads + "/", name, "dowload", "unknow"));
            // Several documents never share a target, nor overwrite each other.
            if (urls.size() > 1) {
                std::error_code ec;
                const std::string ext = PTPathUtil::pathExtension(target);
                const std::string stem = ext.empty() ? target : target.substr(0, target.size() - ext.size() - 1);
                for (int n = 1; fs::exists(target, ec) || std::find(taken.begin(), taken.end(), target) != taken.end(); ++n)
                    target = stem + "(" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
            }
            if (!std::any_of(writable.begin(), writable.end(),
                             [&](const std::string& r) { return !r.empty() && PTPathUtil::isInside(target, r, false); })) {
                failure = 6;
                break;
            }
            PTPathUtil::ensureDirExist(fs::path(target).parent_path().string());
            if (!platform::writeFileAtomically(target, *bytes, fs::perms::owner_read | fs::perms::owner_write |
                                                                   fs::perms::group_read | fs::perms::others_read)) {
                failure = 10;
                break;
            }
            taken.push_back(target);
            files.push_back(target);
        }
        onMain([weak, cb, files, failure] {
            auto self = weak.lock();
            if (!self || cb.empty()) return;
            if (failure) return self->answer(cb, failure);
            self->answerOK(cb, json{{"files", files}});
        });
    });
}
