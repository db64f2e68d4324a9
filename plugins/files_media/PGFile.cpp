/*
 * Carries out the page's file system calls: finding and creating entries, reading, writing,
 * copying, moving, removing, and describing files and media. An action reads its arguments,
 * normalises or resolves the path, asks allowRead or allowWrite, and only then touches the disk;
 * the outcome goes back through the callback id. The four root paths kept in the object are what
 * those checks compare against, so setRoots must have run before any action. Walking folders,
 * hashing and reading media go through runThenReply, whose work captures copies and whose reply
 * gets the plugin again.
 */
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/DocumentPickerActor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/BackgroundReply.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTFSUtil.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileRange.hpp"
#include "platform/FileURL.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Media.hpp"
#include "platform/Utf8.hpp"
#include "plugins/files_media/PGFileArgs.hpp"
#include "plugins/files_media/PGFileInfoFormat.hpp"
#include "plugins/files_media/PGFileOps.hpp"
#include "plugins/files_media/PGRemoteImage.hpp"

namespace fs = std::filesystem;
namespace ph = PGPluginParamHelper;
namespace fr = platform::filerange;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using pgfile::FileError;
using namespace pgfile;

// ---------------------------------------------------------------- roots and helpers

void PGFile::registerClass() {
    // The strings are the action names a page calls. The two convert actions return a SyncResult
    // and so answer by their return value; the other methods shown here return nothing and answer
    // through a callback id.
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
    registerDocumentPickerActor();
}

void PGFile::initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                             const std::shared_ptr<SLVCoreAppContext>& context) {
    // The base runs first because setRoots reads the application through appContext().
    PGPlugin::initWithWebView(frame, context);
    setRoots();
}

void PGFile::onAppUpgradesNoClose() {
    QV_ASSERT_MAIN_THREAD();
    // The roots are kept as strings, so after an upgrade in the running app they are read again;
    // otherwise the checks would go on comparing with the earlier paths.
    setRoots();
}

// Fills the four roots. Without a context, or with an empty path in its information, a private
// root becomes the empty string, which means "no such root": the permission checks and the type
// lookup skip it.
void PGFile::setRoots() {
    auto ctx = appContext();
    privateWWW_ = ctx && !ctx->appInfo().wwwPath.empty() ? norm(ctx->appInfo().wwwPath.string()) : "";
    privateDocuments_ = ctx && !ctx->appInfo().documentPath.empty() ? norm(ctx->appInfo().documentPath.string()) : "";
    publicDocuments_ = PTPathUtil::runtimeDocumentPath();
    publicDownloads_ = PTPathUtil::runtimeDownloadPath();
    // The program folder is left out: allowWrite never grants it, so it is not created here
    // either.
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
    return QVLocalizable::devLocalizedStringForKey(pgfile::fileErrorText(code));
}

// Gives the empty string both for an unknown type and for a root that is not set, so callers have
// one test for "not available".
std::string PGFile::getFSTypeRoot(long long type) const {
    switch (type) {
        case 1: return privateWWW_;
        case 2: return privateDocuments_;
        case 3: return publicDocuments_;
        case 4: return publicDownloads_;
        default: return "";
    }
}

// Finds the first root that holds the path, by comparing text. The character after the prefix must
// be a slash: with the root "/a/doc", the path "/a/docs/x" has "s" at index 6 and does not match.
// The size test comes first so that this index exists. 0 means that no root holds the path.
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

// Builds the entry object that a page receives. The fullPath of a directory ends in a slash while
// its name has none: the directory "/a/b" gives "/a/b/" and "b".
nlohmann::json PGFile::getDirectoryEntry(const std::string& path, bool isDirectory) const {
    std::string p = path.size() > 1 && path.back() == '/' ? norm(path) : path;
    std::string remote = PTPathUtil::relativePath(p, appContext());
    return json{{"isFile", !isDirectory},
                {"isDirectory", isDirectory},
                {"fullPath", isDirectory ? p + "/" : p},
                {"remoteURL", remote},
                {"name", PTPathUtil::lastPathComponent(p)}};
}

// A root itself counts as readable, which is what the last argument of isInside asks for. The
// temporary folder can be read too, although it is not one of the four file systems and allowWrite
// does not list it.
bool PGFile::allowRead(const std::string& path) const {
    if (path.empty()) return false;
    const std::string p = norm(path);
    for (const auto* root : {&privateWWW_, &privateDocuments_, &publicDocuments_, &publicDownloads_})
        if (!root->empty() && PTPathUtil::isInside(p, *root, true)) return true;
    return PTPathUtil::isInside(p, PTPathUtil::runtimeTmpPath(), true);
}

// Narrower than allowRead: the program and temporary folders are not listed, and the path must lie
// strictly below a root. A root itself is therefore refused, which keeps remove, moveTo and the
// writers from replacing or deleting it.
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

// Sends the numeric code with its localised text, so callers choose only the FileError. Handlers
// use it in a return statement to end at the first failed check.
void PGFile::answer(const std::string& cbId, FileError error) {
    const int code = static_cast<int>(error);
    toCallback(cbId, SLVPluginResult::resultWithError(code, getErrorMeassge(code)));
}

void PGFile::answerOK(const std::string& cbId, const nlohmann::json& payload) {
    toCallback(cbId, SLVPluginResult::resultWithStatus(PGCommandStatusOK, payload));
}

void PGFile::answerOK(const std::string& cbId) { toCallback(cbId, SLVPluginResult::resultWithStatus(PGCommandStatusOK)); }

// ---------------------------------------------------------------- roots and script paths

void PGFile::requestFileSystem(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = ph::listArgument(m.arguments);
    // A number is the type; anything else counts as type 1.
    long long type = 1;
    // A number that toInt64 cannot convert becomes 0, which the range check below refuses.
    if (auto n = ph::getNumber(params, 0)) type = ph::toInt64(*n).value_or(0);
    const std::string root = getFSTypeRoot(type);
    // The empty root matters for a valid type too: type 1 is refused when the application has no
    // program folder path.
    if (type < 1 || type > 4 || root.empty()) return answer(cb, FileError::Syntax);
    answerOK(cb, json{{"name", getFSTypeName(type)}, {"root", getDirectoryEntry(root, true)}});
}

void PGFile::resolveLocalFileSystemURL(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const std::string text = ph::getString(ph::listArgument(m.arguments), 0).value_or("");
    if (text.empty()) return answer(cb, FileError::Encoding);
    std::string path;
    if (text[0] == '_') {
        path = PTPathUtil::absolutePath(text, appContext());
    } else if (text.rfind("file://", 0) == 0) {
        path = text.substr(7);
    } else {
        // Text that does not decode to UTF-8 is used as it was given.
        const std::string decoded = platform::percentDecodeUTF8(text).value_or(text);
        path = platform::fileurl::pathOfURL(decoded);
        // Fewer than two characters means an empty path or a bare "/", neither of which names an
        // entry.
        if (path.size() < 2) return answer(cb, FileError::Encoding);
    }
    if (path.empty() || path[0] != '/') return answer(cb, FileError::Encoding);
    path = norm(path);
    // Permission is asked before existence, so a path outside the readable places gets the same
    // answer whether or not something is there.
    if (!allowRead(path)) return answer(cb, FileError::NotReadable);
    bool isDir = false;
    if (!existsNoFollow(path, &isDir)) return answer(cb, FileError::NotFound);
    json entry = getDirectoryEntry(path, isDir);
    const long long type = getFSTypeWithAPath(path);
    // Type 0 is a valid answer: a file in the temporary folder may be readable without belonging
    // to a root. The entry then carries the fallback name and no fsRoot.
    entry["type"] = type;
    entry["fsName"] = getFSTypeName(type);
    if (type != 0) entry["fsRoot"] = getDirectoryEntry(getFSTypeRoot(type), true);
    answerOK(cb, entry);
}

// There is no callback id in this call, so argument 0 is the path itself. A call without arguments
// gives an empty string, while a value that is not a string, or a path that cannot be converted,
// gives null.
SyncResult PGFile::convertLocalFileSystemURL(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return resultWithString("");
    auto v = ph::getString(m.arguments, 0);
    if (!v) return resultWithNull();
    std::string path = PTPathUtil::h5Path2SysPath(*v, baseURL(), appContext());
    return path.empty() ? resultWithNull() : resultWithString(path);
}

// The reverse of convertLocalFileSystemURL, with the same split between an empty string and null.
// It needs no base URL, because a system path is already absolute.
SyncResult PGFile::convertAbsoluteFileSystem(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return resultWithString("");
    auto v = ph::getString(m.arguments, 0);
    if (!v) return resultWithNull();
    std::string path = PTPathUtil::sysPath2H5path(*v, appContext());
    return path.empty() ? resultWithNull() : resultWithString(path);
}

// ---------------------------------------------------------------- entries

void PGFile::getFile(const PGMethod& m) { getCommon(m, false); }
void PGFile::getDirectory(const PGMethod& m) { getCommon(m, true); }

// Shared by getFile and getDirectory. An entry of the other kind is a mismatch even when creation
// was asked for; a missing one is made only with the create flag; an existing one is an error only
// when create and exclusive are both set.
void PGFile::getCommon(const PGMethod& m, bool isDir) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const EntryArgs a = readEntryArgs(ph::listArgument(m.arguments));
    // A second parameter that already holds the directory path is the target
    // itself; any other (a leading "/" included) is a name or relative path
    // under the directory.
    std::string target;
    // With the directory "/d", the name "/d/a.txt" is taken whole, while "/a.txt" loses its slash
    // and becomes "/d/a.txt". The empty directory is tested first because find() reports an empty
    // text as found in any name.
    if (!a.dir.empty() && a.name.find(a.dir) != std::string::npos) {
        target = a.name;
    } else {
        std::string name = a.name;
        while (!name.empty() && name.front() == '/') name.erase(name.begin());
        target = PTPathUtil::appendPathComponent(a.dir, name);
    }
    // Normalised after the join, so the permission and existence checks look at the same path that
    // is later created and answered.
    target = norm(target);
    if (target.empty() || target[0] != '/' || !allowRead(target)) return answer(cb, FileError::NotReadable);
    bool existingIsDir = false;
    const bool exists = existsNoFollow(target, &existingIsDir);
    if (exists && existingIsDir != isDir) return answer(cb, FileError::TypeMismatch);
    if (!exists && !a.create) return answer(cb, FileError::NotFound);
    if (exists && a.create && a.exclusive) return answer(cb, FileError::PathExists);
    if (exists) return answerOK(cb, getDirectoryEntry(target, isDir));
    // Write permission is needed only from here on, where something must be made. An existing file
    // in the program folder is therefore still returned when the create flag is set.
    if (!allowWrite(target)) return answer(cb, FileError::NoModification);
    if (!createEntry(target, isDir)) return answer(cb, FileError::Cancel);
    answerOK(cb, getDirectoryEntry(target, isDir));
}

void PGFile::getMetadata(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json params = ph::listArgument(m.arguments);
    const std::string path = norm(ph::getString(params, 0).value_or(""));
    const bool deep = truthValue(ph::at(params, 1));
    if (!allowRead(path)) return answer(cb, FileError::NotReadable);
    // The worker's result. When the error is set, the other fields were never filled in and must
    // not be answered.
    struct Walk {
        std::optional<FileError> error;
        double modified = 0;
        std::int64_t size = 0, dirs = 0, files = 0;
    };
    // The walk can take long for a deep folder, so it is handed over with copies of the path and
    // the flag and uses nothing of the plugin. Permission was settled before this point.
    host::runThenReply(
        weakSelf<PGFile>(),
        [path, deep] {
            Walk w;
            struct stat st;
            // lstat describes a link itself and not what it points to. A missing path, or one that
            // runs through a plain file, is NotFound; any other failure, such as a denied folder,
            // is Cancel.
            if (::lstat(path.c_str(), &st) != 0) {
                w.error = errno == ENOENT || errno == ENOTDIR ? FileError::NotFound : FileError::Cancel;
                return w;
            }
            w.modified = modifiedMillis(st);
            w.size = PTFSUtil::folderSizeAtPath(path, deep, &w.dirs, &w.files);
            return w;
        },
        [cb](PGFile& self, Walk w) {
            if (w.error) return self.answer(cb, *w.error);
            // A negative size from the walk is answered as 0, so the page never sees one.
            self.answerOK(cb, json{{"lastModifiedDate", w.modified},
                                   {"size", w.size < 0 ? 0 : w.size},
                                   {"directoryCount", w.dirs},
                                   {"fileCount", w.files}});
        });
}

void PGFile::getFileMetadata(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const auto given = ph::getString(ph::listArgument(m.arguments), 0);
    if (!given || given->empty()) return answer(cb, FileError::NotFound);
    const std::string path = norm(*given);
    if (!allowRead(path)) return answer(cb, FileError::NotReadable);
    struct stat st;
    // stat follows links, so a link to a file reports the size and date of that file. A directory
    // and a link to nothing are both NotFound.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return answer(cb, FileError::NotFound);
    // The fullPath repeats the text the page gave, while the name and type come from the
    // normalised path.
    answerOK(cb, json{{"size", static_cast<std::uint64_t>(st.st_size)},
                      {"fullPath", *given},
                      {"type", PTPathUtil::getMimeTypeFromPath(path)},
                      {"name", PTPathUtil::lastPathComponent(path)},
                      {"lastModifiedDate", modifiedMillis(st)}});
}

void PGFile::getParent(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    std::string path = ph::getString(ph::listArgument(m.arguments), 0).value_or("");
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    path = norm(path);
    // A root has no parent that a page may see. This needs its own test, because allowRead accepts
    // a root and the parent might lie inside another readable place.
    for (const auto* root : {&privateDocuments_, &privateWWW_, &publicDocuments_, &publicDownloads_})
        if (!root->empty() && path == *root) return answer(cb, FileError::NotReadable);
    if (!allowRead(path)) return answer(cb, FileError::NotReadable);
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return answer(cb, FileError::NotFound);
    // For "/d/b/c" the last slash is at index 4, which leaves "/d/b". For "/d" it is at index 0,
    // where substr would give an empty text, so "/" is set by hand.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // The parent is checked on its own: being allowed to read a path does not mean that the folder
    // above it is readable.
    if (!allowRead(parent)) return answer(cb, FileError::NotReadable);
    bool isDir = false;
    if (!existsNoFollow(parent, &isDir)) return answer(cb, FileError::NotFound);
    answerOK(cb, getDirectoryEntry(parent, isDir));
}

void PGFile::readEntries(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const std::string dir = norm(ph::getString(ph::listArgument(m.arguments), 0).value_or(""));
    if (!allowRead(dir)) return answer(cb, FileError::NotReadable);
    // The overloads that take an error code keep the iterator from throwing. A folder that is
    // missing or cannot be opened, or a path that names a file, ends as NotFound.
    std::error_code ec;
    std::vector<std::string> names;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return answer(cb, FileError::NotFound);
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    // A failure in the middle of the listing also leaves the loop, so it is tested again here; a
    // partial list is never answered.
    if (ec) return answer(cb, FileError::NotFound);
    // The order of directory iteration is unspecified, so sorting gives the page the same list
    // each time. Names are compared by byte value, which puts "B" before "a".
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

void PGFile::readAsText(const PGMethod& m) { readCommon(m, ReadKind::Text); }
void PGFile::readAsDataURL(const PGMethod& m) { readCommon(m, ReadKind::DataURL); }
void PGFile::readAsBase64(const PGMethod& m) { readCommon(m, ReadKind::Base64); }

// Shared by the three readers. Text is returned as it is and must be valid UTF-8; the other two
// are Base64, with a data URL prefix or without one. Each kind limits how many bytes it reads by
// the size of the answer they will make.
void PGFile::readCommon(const PGMethod& m, ReadKind kind) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const ReadArgs a = readReadArgs(ph::listArgument(m.arguments), kind == ReadKind::Text ? 2 : 1);
    // The answer is bounded, so the bytes read are: Base64 makes four
    // characters of every three bytes.
    auto base64Budget = [](std::uint64_t answerBytes) { return answerBytes / 4 * 3; };
    // A range over the limit is NotReadable, and any other failed read is NotFound. The lambda
    // refers to locals, so it must be used only during this call.
    auto failed = [&](fr::ReadStatus s) {
        answer(cb, s == fr::ReadStatus::TooLarge ? FileError::NotReadable : FileError::NotFound);
    };
    if (kind == ReadKind::Text) {
        const std::string path = norm(a.path.value_or(""));
        if (!path.empty() && !allowRead(path)) return answer(cb, FileError::NotReadable);
        if (path.empty()) return answer(cb, FileError::NotFound);
        auto r = fr::readRange(path, a.start, a.end, kMaxReadAnswerBytes);
        if (r.status != fr::ReadStatus::Ok) return failed(r.status);
        const std::string_view text(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
        // The answer travels as a JSON string, which has to be UTF-8. A range that cuts a
        // multi-byte character in two fails here, even if the whole file is valid text.
        if (!platform::isValidUTF8(text)) return answer(cb, FileError::Encoding);
        return answerOK(cb, std::string(text));
    }
    if (!a.path || a.path->empty()) return answer(cb, FileError::Syntax);
    const std::string path = norm(*a.path);
    if (!allowRead(path)) return answer(cb, FileError::NotReadable);
    const std::string mime = PTPathUtil::getMimeTypeFromPath(path);
    // The type is required for plain Base64 as well, not only for the data URL that shows it.
    if (mime.empty()) return answer(cb, FileError::Encoding);
    const std::string prefix = kind == ReadKind::DataURL ? "data:" + mime + ";base64," : "";
    // The prefix counts toward the limit: "data:image/png;base64," takes 22 characters of it.
    // Dividing before multiplying keeps to whole groups, so 103 remaining characters allow 25 * 3
    // = 75 bytes, which encode to 100 characters.
    auto r = fr::readRange(path, a.start, a.end, base64Budget(kMaxReadAnswerBytes - prefix.size()));
    if (r.status != fr::ReadStatus::Ok) return failed(r.status);
    answerOK(cb, prefix + platform::crypto::base64Encode(r.bytes));
}

// ---------------------------------------------------------------- writers

void PGFile::write(const PGMethod& m) { writeCommon(m, false); }
void PGFile::writeAsBinary(const PGMethod& m) { writeCommon(m, true); }

// Shared by write and writeAsBinary. The data is checked and decoded before the path is looked at,
// so malformed Base64 is answered as a mismatch and the file stays untouched.
void PGFile::writeCommon(const PGMethod& m, bool binary) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const WriteArgs a = readWriteArgs(ph::listArgument(m.arguments));
    if (!a.data) return answer(cb, FileError::TypeMismatch);
    Bytes data;
    if (binary) {
        auto decoded = platform::crypto::base64Decode(*a.data);
        if (!decoded) return answer(cb, FileError::TypeMismatch);
        data = std::move(*decoded);
    } else {
        // Text is written as the bytes of the string, so a character outside ASCII counts as more
        // than one in the position and in the answer.
        data.assign(a.data->begin(), a.data->end());
    }
    if (!a.path || a.path->empty()) return answer(cb, FileError::NotFound);
    const std::string path = norm(*a.path);
    if (!allowWrite(path)) return answer(cb, FileError::NoModification);
    if (fr::writeAt(path, data, a.position) != fr::WriteStatus::Ok) return answer(cb, FileError::InvalidModification);
    // The answer is the number of bytes written, not the length of the argument: the Base64 text
    // "AAEC" has four characters and answers 3.
    answerOK(cb, static_cast<std::int64_t>(data.size()));
}

void PGFile::truncate(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const TruncateArgs a = readTruncateArgs(ph::listArgument(m.arguments));
    if (!allowWrite(a.path)) return answer(cb, FileError::NoModification);
    // Success answers the requested size. Only a missing file has a code of its own; every other
    // failure is InvalidModification.
    switch (fr::truncateKeeping(a.path, a.size, a.position)) {
        case fr::WriteStatus::Ok: return answerOK(cb, a.size);
        case fr::WriteStatus::NotFound: return answer(cb, FileError::NotFound);
        default: return answer(cb, FileError::InvalidModification);
    }
}

// ---------------------------------------------------------------- copy, move, remove

void PGFile::copyTo(const PGMethod& m) { doCopyMove(m, true); }
void PGFile::moveTo(const PGMethod& m) { doCopyMove(m, false); }

// Shared by copyTo and moveTo. All checks come before the first change on disk, so a refused call
// leaves both places as they were. The destination is the folder joined with the name, and the
// entry answered describes that new path.
void PGFile::doCopyMove(const PGMethod& m, bool isCopy) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const CopyMoveArgs a = readCopyMoveArgs(ph::listArgument(m.arguments));
    if (!a.src || !a.destDir || !a.name) return answer(cb, FileError::NotFound);
    const std::string src = norm(*a.src);
    const std::string destDir = norm(*a.destDir);
    std::string name = *a.name;
    while (!name.empty() && name.front() == '/') name.erase(name.begin());
    const std::string dest = norm(PTPathUtil::appendPathComponent(destDir, name));
    if (!allowWrite(dest)) return answer(cb, FileError::NoModification);
    if (!allowRead(src)) return answer(cb, FileError::NotReadable);
    // A move takes the source away from its place, so it needs write permission there; a copy only
    // reads it. Copying out of the program folder is therefore possible, moving out of it is not.
    if (!isCopy && !allowWrite(src)) return answer(cb, FileError::NoModification);
    if (dest == src) return answer(cb, FileError::InvalidModification);
    bool srcIsDir = false, destDirIsDir = false;
    // The destination folder must already be a directory; it is not created on the way.
    if (!existsNoFollow(src, &srcIsDir) || !existsNoFollow(destDir, &destDirIsDir) || !destDirIsDir)
        return answer(cb, FileError::NotFound);
    bool destIsDir = false;
    const bool destExists = existsNoFollow(dest, &destIsDir);
    if (srcIsDir && destExists && !destIsDir) return answer(cb, FileError::InvalidModification);
    // Moving "/d/a" to "/d/a/b" would put the folder inside itself, and a copy would keep meeting
    // its own output. A file has no subtree, so only directories are tested.
    if (srcIsDir && !canCopyMoveSrc(src, dest)) return answer(cb, FileError::InvalidModification);

    // A copy never replaces anything. For a move, an existing destination that passed the checks
    // above is left to moveEntry to decide.
    if (isCopy && destExists) return answer(cb, FileError::InvalidModification);
    // Both helpers return an empty value on success and the error to answer otherwise.
    if (auto failed = isCopy ? copyEntry(src, dest, srcIsDir) : moveEntry(src, dest, destDir)) return answer(cb, *failed);
    answerOK(cb, getDirectoryEntry(dest, srcIsDir));
}

void PGFile::remove(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const std::string path = norm(ph::getString(ph::listArgument(m.arguments), 0).value_or(""));
    if (!allowWrite(path)) return answer(cb, FileError::NoModification);
    bool isDir = false;
    const bool exists = existsNoFollow(path, &isDir);
    std::error_code ec;
    // Only an empty directory may go this way. A link to a directory is exempt, because removing
    // it takes the link and not the contents behind it. If is_empty fails it returns false, so a
    // directory that cannot be examined is kept.
    if (exists && isDir && !fs::is_symlink(path, ec) && !fs::is_empty(path, ec))
        return answer(cb, FileError::DirectoryNotEmpty);
    if (!exists) return answer(cb, FileError::NotFound);
    doRemove(path, cb);
}

void PGFile::removeRecursively(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const std::string path = norm(ph::getString(ph::listArgument(m.arguments), 0).value_or(""));
    if (!path.empty()) {
        // Both sides are compared with links resolved, so a root reached by another spelling or
        // through a link is still recognised as that root.
        const std::string resolved = PTPathUtil::resolvedPath(path);
        // This has to come before allowWrite, which refuses a root itself. The program folder is
        // not in the list, so it goes on to that check like any other path.
        for (const auto* root : {&publicDocuments_, &publicDownloads_, &privateDocuments_}) {
            if (root->empty() || resolved != PTPathUtil::resolvedPath(*root)) continue;
            // Clearing a root empties it; the root itself stays.
            if (!emptyDirectory(*root)) return answer(cb, FileError::Cancel);
            return answerOK(cb);
        }
    }
    if (!allowWrite(path)) return answer(cb, FileError::NoModification);
    doRemove(path, cb);
}

// The last step of remove and removeRecursively. It makes no checks of its own, so the caller must
// have asked allowWrite first.
void PGFile::doRemove(const std::string& path, const std::string& cbId) {
    if (auto failed = removeTree(path)) return answer(cbId, *failed);
    answerOK(cbId);
}

// ---------------------------------------------------------------- file information

std::optional<std::string> PGFile::fileMD5HashWithPath(const std::string& path) {
    return platform::fileDigestHex(path, platform::crypto::DigestKind::MD5);
}

std::optional<std::string> PGFile::fileSha1HashWithPath(const std::string& path) {
    return platform::fileDigestHex(path, platform::crypto::DigestKind::SHA1);
}

void PGFile::getFileInfo(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json options = ph::getObject(m.arguments, 1).value_or(json::object());
    const std::string given = ph::getStringFromDict(options, "filePath").value_or("");
    // Upper and lower case are equal here. Any other algorithm name, or none, gives MD5.
    const bool sha1 = platform::asciiEqualsIgnoringCase(ph::getStringFromDict(options, "digestAlgorithm").value_or(""), "sha1");

    const std::string path = PTPathUtil::h5Path2SysPath(given, baseURL(), appContext());
    if (path.empty()) return answer(cb, FileError::NotFound);
    if (!allowRead(path)) return answer(cb, FileError::NotReadable);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // The system's own error, as the platform reports a failed attribute read.
        const int err = errno;
        return toErrorCallback(cb, static_cast<int>(systemFileErrorOf(err)), std::generic_category().message(err));
    }
    // Taken before the hashing starts, so the size describes the file at the time of the call.
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Hashing reads the whole file, so it is left to the worker. Both hash functions are static
    // and need only the copied path, and an empty digest is answered as Execution.
    host::runThenReply(
        weakSelf<PGFile>(), [path, sha1] { return sha1 ? fileSha1HashWithPath(path) : fileMD5HashWithPath(path); },
        [cb, size](PGFile& self, std::optional<std::string> digest) {
            if (!digest) return self.answer(cb, FileError::Execution);
            self.answerOK(cb, json{{"digest", *digest}, {"size", size}});
        });
}

void PGFile::getImageInfo(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const std::string source = ph::getString(m.arguments, 1).value_or("");
    const std::string save = ph::getString(m.arguments, 2).value_or("");
    // A source starting with "http", which includes "https", is fetched; anything else is a local
    // path whose header is read right here.
    if (source.rfind("http", 0) != 0) {
        const std::string path = PTPathUtil::h5Path2SysPath(source, baseURL(), appContext());
        // A path that could not be converted is not a permission error: it skips the probe and
        // leaves the header empty, which callGetImageInfoCallback answers as a failed read.
        if (!path.empty() && !allowRead(path)) return answer(cb, FileError::NotReadable);
        std::optional<platform::image::ImageHeader> header;
        if (!path.empty()) header = platform::image::probe(fs::path(path));
        return callGetImageInfoCallback(cb, header, path);
    }
    std::string savePath;
    if (!save.empty()) {
        savePath = PTPathUtil::h5Path2SysPath(save, baseURL(), appContext());
        // Asked before the download starts, so a forbidden target costs no transfer. A save name
        // that converts to an empty path is refused here as well, since allowWrite rejects it.
        if (!allowWrite(savePath)) return answer(cb, FileError::NoModification);
    }
    // The download may outlive the plugin, so the callback holds it weakly and drops the answer
    // when it is gone. A failed download and an image that cannot be read share one code but have
    // different texts.
    fetchRemoteImage(source, savePath, [weak = weakSelf<PGFile>(), cb](RemoteImage image) {
        auto self = weak.lock();
        if (!self) return;
        if (!image.downloaded)
            return self->toErrorCallback(cb, pgfile::kImageInfoError,
                                         QVLocalizable::devLocalizedStringForKey(pgfile::kImageDownloadFailedText));
        self->callGetImageInfoCallback(cb, image.header, image.savedPath);
    });
}

void PGFile::callGetImageInfoCallback(const std::string& cbId, const std::optional<platform::image::ImageHeader>& header,
                                      const std::string& imagePath) {
    // Only the header is read: the pixel cap guards decoding, which this never does.
    if (!header)
        return toErrorCallback(cbId, pgfile::kImageInfoError,
                               QVLocalizable::devLocalizedStringForKey(pgfile::kImageReadFailedText));
    toSucessCallback(cbId, pgfile::imageInformation(*header, imagePath));
}

// One reader serves both kinds, so the checks and the shape of the answer are the same for audio
// and video.
void PGFile::getVideoInfo(const PGMethod& m) { getAudioInfo(m); }

void PGFile::getAudioInfo(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const json options = ph::getObject(m.arguments, 1).value_or(json::object());
    const std::string given = ph::getStringFromDict(options, "filePath").value_or("");
    const std::string path = PTPathUtil::h5Path2SysPath(given, baseURL(), appContext());
    if (!path.empty() && !allowRead(path)) return answer(cb, FileError::NotReadable);
    // Carries either the information or the error from the worker. The reply tests the error
    // first, because the information is then just an empty object.
    struct Outcome {
        json info;
        std::optional<platform::media::MediaError> error;
    };
    // Worked out here so that the worker gets it as a plain copy along with the path.
    const std::string mime = PTPathUtil::getMimeTypeFromPath(path);
    host::runThenReply(
        weakSelf<PGFile>(),
        [path, mime] {
            auto result = platform::media::readInfo(path);
            if (!result.info) return Outcome{json::object(), result.error};
            std::error_code ec;
            // A size that cannot be read does not spoil the answer: the media information is still
            // returned, with 0 as the size.
            const auto size = fs::file_size(path, ec);
            return Outcome{pgfile::mediaInformation(*result.info, ec ? 0 : static_cast<std::uint64_t>(size), mime),
                           std::nullopt};
        },
        [cb](PGFile& self, Outcome o) {
            if (o.error) return self.toErrorCallback(cb, o.error->code, o.error->message);
            self.toSucessCallback(cb, o.info);
        });
}
