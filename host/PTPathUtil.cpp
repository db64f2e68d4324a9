/*
 * Translates between the paths page scripts use and absolute system paths, and picks names for new
 * files. Script paths begin with a root prefix, are absolute, or are relative to a page or a
 * directory of the application. Translation is textual: standardizingPath() folds the dots and
 * slashes without looking at the disk. The read and write checks go further and compare paths with
 * their symbolic links resolved. Translating a path does not grant access to it, so
 * allowsReadPath() and allowsWritePath() have to be asked separately. An empty string means that
 * no path could be formed.
 */
#include "host/PTPathUtil.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Sandbox.hpp"

namespace fs = std::filesystem;

namespace {

// Pairs a script prefix with the standardized directory it stands for.
struct Root {
    const char* prefix;
    std::string path;
};

std::vector<Root> rootsOf(const PTPathUtil::Context& context) {
    // Order matters to sysPath2H5path(), which takes the first root that contains the path, so the
    // application's own directories go before the shared ones. Without a context the two
    // application roots are absent and their prefixes are not recognized.
    std::vector<Root> roots;
    if (context) {
        roots.push_back({g_slv_string__www, PTPathUtil::standardizingPath(context->appInfo().wwwPath.string())});
        roots.push_back({g_slv_string__doc, PTPathUtil::standardizingPath(context->appInfo().documentPath.string())});
    }
    roots.push_back({g_slv_string__documents, PTPathUtil::runtimeDocumentPath()});
    roots.push_back({g_slv_string__downloads, PTPathUtil::runtimeDownloadPath()});
    return roots;
}

// The prefix as a whole first component: "_doc" matches "_doc" and "_doc/x",
// not "_documents".
bool hasScriptPrefix(const std::string& path, const std::string& prefix, std::string& rest) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    if (path.size() == prefix.size()) {
        rest.clear();
        return true;
    }
    if (path[prefix.size()] != '/') return false;
    // The slash is dropped too: "_doc/x" leaves "x", and "_doc/" leaves an empty rest, which means
    // the root itself.
    rest = path.substr(prefix.size() + 1);
    return true;
}

std::string appDocumentPath() {
    // The first application stands in when the caller has no context; with no application at all
    // the sandbox is asked with an empty name.
    if (auto app = SLVCore::Instance().appManager().getFirstApp()) return app->appInfo().documentPath.string();
    return platform::Sandbox::shared().applicationDocuments("").string();
}

std::string uniqueStamp() {
    // Shared by the whole process and atomic, so two calls in the same millisecond, even on
    // different threads, get different stamps, such as 1000_0 and 1000_1.
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return std::to_string(now) + "_" + std::to_string(counter.fetch_add(1));
}

std::string fileURLToPath(const std::string& text) {
    if (text.rfind("file://", 0) == 0) return text.substr(7);
    return text;
}

}  // namespace

// Folds empty, "." and ".." components and drops a trailing slash: "/a/./b/../c/" becomes "/a/c".
// An empty path stays empty, so callers can still tell it from the current directory.
std::string PTPathUtil::standardizingPath(const std::string& path) {
    if (path.empty()) return path;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The pass where i equals the size reads an empty last part, which is ignored; i then moves
    // past the size and ends the loop.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // A ".." removes the component before it. With nothing left to remove, an absolute
            // path stays at its root, so "/../a" gives "/a", while a relative one keeps the step,
            // so "../a" is unchanged.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // A relative path that cancels itself out, such as "a/..", becomes ".".
    if (out.empty()) out = ".";
    return out;
}

std::string PTPathUtil::resolvedPath(const std::string& path) {
    if (path.empty()) return path;
    std::string normal = standardizingPath(path);
    std::error_code ec;
    // weakly_canonical follows links in the part that exists and appends the rest, so a file that
    // is yet to be created can be resolved as well.
    fs::path resolved = fs::weakly_canonical(fs::path(normal), ec);
    // If the disk cannot be queried, the textual form is the answer.
    if (ec) return normal;
    return standardizingPath(resolved.string());
}

bool PTPathUtil::isInside(const std::string& path, const std::string& root, bool orEqual) {
    // Relative paths are refused, because resolving them would depend on the process's working
    // directory.
    if (path.empty() || root.empty() || path[0] != '/' || root[0] != '/') return false;
    const std::string p = resolvedPath(path);
    const std::string r = resolvedPath(root);
    if (p == r) return orEqual;
    // The root directory already ends in a slash, so the separator test below would not fit it.
    if (r == "/") return true;
    // The character after the root must be a slash: "/a/b/c" is inside "/a/b", but "/a/bc" is not.
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

std::string PTPathUtil::runtimeDocumentPath() {
    return standardizingPath(platform::Sandbox::shared().publicDocuments().string());
}

std::string PTPathUtil::runtimeDownloadPath() {
    return standardizingPath(platform::Sandbox::shared().downloads().string());
}

std::string PTPathUtil::runtimeTmpPath() {
    return standardizingPath(platform::Sandbox::shared().tmp().string());
}

std::string PTPathUtil::runtimeDataPath() {
    if (auto app = SLVCore::Instance().appManager().getFirstApp()) return standardizingPath(app->appInfo().dataPath.string());
    return standardizingPath(platform::Sandbox::shared().applicationData("").string());
}

// Tries the forms in order: web URL, file URL, prefixed path, absolute path, then a path relative
// to basePath. The prefixes go before the relative case, which would otherwise take "_doc/x" for a
// subdirectory of the page's own directory.
std::string PTPathUtil::h5Path2SysPath(const std::string& path, const std::string& basePath, const Context& context) {
    if (path.empty()) return "";
    // Web addresses have no local path.
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return "";
    if (path.rfind("file://", 0) == 0) return standardizingPath(fileURLToPath(path));
    std::string rest;
    for (const auto& root : rootsOf(context)) {
        if (hasScriptPrefix(path, root.prefix, rest)) {
            if (root.path.empty()) return "";
            return standardizingPath(rest.empty() ? root.path : root.path + "/" + rest);
        }
    }
    if (path[0] == '/') return standardizingPath(path);
    std::string base = fileURLToPath(basePath);
    // Without an absolute base, relative paths are taken from the application's wwwPath, and
    // without a context there is nothing to resolve against.
    if (base.empty() || base[0] != '/') {
        if (!context) return "";
        base = context->appInfo().wwwPath.string();
    } else {
        // A page URL names a file: resolve next to it.
        std::error_code ec;
        const bool isDir = !base.empty() && base.back() == '/';
        // With the base "/www/pages/a.html" the name is cut off and "b.png" resolves to
        // "/www/pages/b.png". A base that ends in a slash or is an existing directory is kept
        // whole.
        if (!isDir && !fs::is_directory(base, ec)) base = base.substr(0, base.rfind('/'));
    }
    return standardizingPath(base + "/" + path);
}

// Differs from h5Path2SysPath() in where plain relative names go: here "a.txt" lands in the
// document directory, not beside a page or in wwwPath.
std::string PTPathUtil::absolutePath(const std::string& path, const Context& context) {
    if (path.empty()) return "";
    if (path[0] == '/' || path.rfind("file://", 0) == 0 || path[0] == '_') {
        std::string out = h5Path2SysPath(path, "", context);
        // An underscore path that gave no result falls through and is treated as a name in the
        // document directory; for the other forms the empty result is final.
        if (!out.empty() || path[0] != '_') return out;
    }
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return "";
    const std::string doc = context ? context->appInfo().documentPath.string() : appDocumentPath();
    return standardizingPath(doc + "/" + path);
}

// The reverse of the prefix translation. It compares text and does not resolve links, so a path
// that reaches a root through a link is not recognized.
std::string PTPathUtil::sysPath2H5path(const std::string& path, const Context& context) {
    if (path.empty() || path[0] != '/') return "";
    const std::string p = standardizingPath(path);
    for (const auto& root : rootsOf(context)) {
        if (root.path.empty()) continue;
        if (p == root.path) return std::string(root.prefix) + "/";
        // The remainder keeps its leading slash: for the root "/docs" with prefix "_doc",
        // "/docs/a.txt" becomes "_doc/a.txt".
        if (p.size() > root.path.size() && p.compare(0, root.path.size(), root.path) == 0 && p[root.path.size()] == '/')
            return std::string(root.prefix) + p.substr(root.path.size());
    }
    return "";
}

std::string PTPathUtil::relativePath(const std::string& path, const Context& context) {
    return sysPath2H5path(path, context);
}

std::string PTPathUtil::urlWithPath(const std::string& path, const std::string& basePath, const Context& context) {
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0 || path.rfind("file://", 0) == 0) return path;
    std::string sys = h5Path2SysPath(path, basePath, context);
    return sys.empty() ? "" : "file://" + sys;
}

std::string PTPathUtil::absolutePath(const std::string& path, const std::string& suggestedPath,
                                     const std::string& suggestedFilename, const std::string& prefix,
                                     const std::string& suffix) {
    // Resolved against the first application, since this overload takes no context. The original
    // path is passed along as well, because its trailing slash is lost in the resolved form.
    const std::string resolved = path.empty() ? "" : absolutePath(path, SLVCore::Instance().appManager().getFirstApp());
    return absolutePathResolved(path, resolved, suggestedPath.empty() ? runtimeDownloadPath() : suggestedPath,
                                suggestedFilename, prefix, suffix);
}

std::string PTPathUtil::absolutePathResolved(const std::string& path, const std::string& resolved,
                                             const std::string& suggestedPath, const std::string& suggestedFilename,
                                             const std::string& prefix, const std::string& suffix) {
    std::string directory;
    if (!path.empty()) {
        // A path that was given but could not be resolved fails, and does not fall back to the
        // suggested directory.
        if (resolved.empty()) return "";
        std::error_code ec;
        // A path that names a file is used as it is and the suggested name is ignored. A trailing
        // slash marks a directory even when it does not exist yet.
        if (path.back() != '/' && !fs::is_directory(resolved, ec)) return resolved;
        directory = resolved;
    }
    if (directory.empty()) directory = standardizingPath(suggestedPath);
    std::string name = suggestedFilename;
    // With prefix "img_" and suffix "png" the name looks like "img_1000_0.png"; the suffix is
    // given without its dot.
    if (name.empty()) name = prefix + uniqueStamp() + (suffix.empty() ? "" : "." + suffix);
    return standardizingPath(directory + "/" + name);
}

std::string PTPathUtil::absolutePath(const std::string& path, const std::string& prefix, const std::string& suffix,
                                     bool allowSameName, const Context& context) {
    std::string sys = absolutePath(path, context);
    if (sys.empty()) return "";
    std::error_code ec;
    // The slash is looked for in the original path because standardizing has removed it from sys.
    // A directory gets a generated name, whatever allowSameName says.
    if (path.back() == '/' || fs::is_directory(sys, ec))
        return standardizingPath(sys + "/" + prefix + uniqueStamp() + (suffix.empty() ? "" : "." + suffix));
    if (allowSameName || !fs::exists(sys, ec)) return sys;
    const std::string ext = pathExtension(sys);
    // The extra 1 takes off the dot, so a taken "a.txt" is tried as "a(1).txt", then "a(2).txt".
    const std::string stem = ext.empty() ? sys : sys.substr(0, sys.size() - ext.size() - 1);
    for (int n = 1;; ++n) {
        std::string candidate = stem + "(" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
        // With an error code exists() returns false on failure, so an unreadable location ends the
        // search instead of looping forever.
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

std::string PTPathUtil::uniqueNameInAppDocHasPrefix(const std::string& prefix, const std::string& suffix) {
    const std::string doc = standardizingPath(appDocumentPath());
    std::error_code ec;
    for (;;) {
        std::string candidate = doc + "/" + prefix + uniqueStamp() + (suffix.empty() ? "" : "." + suffix);
        // The stamp is renewed on each pass, so a name that is taken, for example by an earlier
        // run, leads to a different candidate.
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

// Picks a name without creating anything; the caller decides whether it becomes a file or a
// directory.
std::string PTPathUtil::uniquePathInPath(const std::string& directory) {
    std::error_code ec;
    for (;;) {
        std::string candidate = standardizingPath(directory + "/" + uniqueStamp());
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

std::string PTPathUtil::uniqueFileNameWithPrefix(const std::string& prefix, const std::string& ext,
                                                 const std::string& directory, bool create) {
    std::error_code ec;
    const std::string dir = standardizingPath(directory);
    for (unsigned long n = 0;; ++n) {
        // The first try has no number: "a.txt", then "a1.txt", "a2.txt" and so on.
        std::string candidate =
            dir + "/" + prefix + (n ? std::to_string(n) : std::string()) + (ext.empty() ? "" : "." + ext);
        if (fs::exists(candidate, ec)) continue;
        if (create) {
            fs::create_directories(dir, ec);
            // The temporary stream creates an empty file and closes it at once, so the next call
            // with the same arguments moves on to another name.
            std::ofstream(candidate, std::ios::binary);
        }
        return candidate;
    }
}

std::string PTPathUtil::getRetainPath(const std::string& path, int scale) {
    const std::string name = lastPathComponent(path);
    const std::string ext = pathExtension(name);
    const std::string marker = "@" + std::to_string(scale) + "x";
    if (ext.empty()) return path + marker;
    return path.substr(0, path.size() - ext.size() - 1) + marker + "." + ext;
}

bool PTPathUtil::allowsWritePath(const std::string& path, const Context& context) {
    if (path.empty() || path[0] != '/') return false;
    std::vector<std::string> writable = {runtimeDocumentPath(), runtimeDownloadPath()};
    if (context) writable.push_back(standardizingPath(context->appInfo().documentPath.string()));
    // The false makes the roots themselves unwritable; the path has to lie below one of them.
    // Application resources and the temporary directory are not in the list.
    return std::any_of(writable.begin(), writable.end(), [&](const std::string& r) { return isInside(path, r, false); });
}

bool PTPathUtil::allowsReadPath(const std::string& path, const Context& context) {
    if (path.empty() || path[0] != '/') return false;
    // Reading covers the writable roots plus the temporary directory and, with a context, the
    // application's wwwPath. Unlike writing, it also accepts the root directories themselves.
    std::vector<std::string> readable = {runtimeDocumentPath(), runtimeDownloadPath(), runtimeTmpPath()};
    if (context) {
        readable.push_back(standardizingPath(context->appInfo().wwwPath.string()));
        readable.push_back(standardizingPath(context->appInfo().documentPath.string()));
    }
    return std::any_of(readable.begin(), readable.end(),
                       [&](const std::string& r) { return !r.empty() && isInside(path, r, true); });
}

bool PTPathUtil::ensureDirExist(const std::string& directory) {
    if (directory.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(directory, ec)) return true;
    // create_directories() returns false when it made nothing new, for instance because another
    // thread was quicker, so the directory is looked for once more before reporting failure.
    return fs::create_directories(directory, ec) || fs::is_directory(directory, ec);
}

std::string PTPathUtil::getMimeTypeFromPath(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {"txt", "text/plain"},        {"text", "text/plain"},        {"log", "text/plain"},
        {"html", "text/html"},        {"htm", "text/html"},          {"css", "text/css"},
        {"js", "application/javascript"}, {"json", "application/json"}, {"xml", "text/xml"},
        {"csv", "text/csv"},          {"md", "text/markdown"},       {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
        {"webp", "image/webp"},       {"bmp", "image/bmp"},          {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},      {"tif", "image/tiff"},         {"tiff", "image/tiff"},
        {"heic", "image/heic"},       {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},
        {"amr", "audio/amr"},         {"aac", "audio/aac"},          {"m4a", "audio/mp4"},
        {"ogg", "audio/ogg"},         {"flac", "audio/flac"},        {"mp4", "video/mp4"},
        {"m4v", "video/x-m4v"},       {"mov", "video/quicktime"},    {"3gp", "video/3gpp"},
        {"avi", "video/x-msvideo"},   {"mkv", "video/x-matroska"},   {"webm", "video/webm"},
        {"pdf", "application/pdf"},   {"zip", "application/zip"},    {"gz", "application/gzip"},
        {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"bin", "application/octet-stream"},
    };
    // The keys are lower case without a dot, so "A.PNG" is looked up as "png". An unknown or
    // missing extension gives an empty string.
    auto it = types.find(platform::asciiLower(pathExtension(path)));
    return it == types.end() ? "" : it->second;
}

std::string PTPathUtil::lastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    // Trailing slashes are already gone, so "/a/b/" gives "b", and "/" alone is returned as it is.
    return slash == std::string::npos ? p : (p.size() == 1 ? p : p.substr(slash + 1));
}

std::string PTPathUtil::pathExtension(const std::string& path) {
    const std::string name = lastPathComponent(path);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file and a final dot has nothing after it, so ".profile" and
    // "name." have no extension; "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot + 1);
}

std::string PTPathUtil::appendPathComponent(const std::string& directory, const std::string& name) {
    // An empty directory adds no slash, which would turn a relative name into an absolute path.
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}
