#pragma once
// Script paths and file paths.
//
// A script path starts with one of the prefixes `g_slv_string__www` ("_www"),
// `g_slv_string__doc` ("_doc"), `g_slv_string__documents` ("_documents") or
// `g_slv_string__downloads` ("_downloads"), matched as a whole first
// component, and maps to the application's www directory, its private
// documents, the public documents and the public downloads directory.
//
// Every path handed out is lexically normalised ("." and ".." resolved,
// "//" collapsed, no trailing "/"). Whether a path lies inside a directory is
// decided component-wise on normalised paths, with the symbolic links of the
// part of the path that exists resolved (`isInside`), so "<root>x" is not
// inside "<root>" and ".." never climbs out.
//
// Functions return the empty string where no path results.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SLVCoreAppContext;

class PTPathUtil {
public:
    using Context = std::shared_ptr<SLVCoreAppContext>;

    // Lexical normalisation; keeps a path relative when it was.
    static std::string standardizingPath(const std::string& path);
    // `path` resolved against existing symbolic links (the existing leading
    // part is made canonical, the rest appended), then normalised.
    static std::string resolvedPath(const std::string& path);
    // Component-wise containment after `resolvedPath` of both. A path equals
    // its own root (inside, `orEqual`).
    static bool isInside(const std::string& path, const std::string& root, bool orEqual = true);

    // Public roots shared by all applications (under the sandbox's Documents).
    static std::string runtimeDocumentPath();
    static std::string runtimeDownloadPath();
    // The host's temporary directory: outputs of plugins (converted audio,
    // compressed images) land here; pages may read it.
    static std::string runtimeTmpPath();
    // The running application's data directory.
    static std::string runtimeDataPath();

    // Script path → file path. Accepts script paths, "file://" URLs (taken
    // undecoded), absolute paths and relative paths (resolved against
    // `basePath`, a directory path or a file URL of a page; its last component
    // is dropped when it names a file). "http(s)://" and the empty text give "".
    static std::string h5Path2SysPath(const std::string& path, const std::string& basePath, const Context& context);
    // Script path → file path without a page base: relative names resolve into
    // the application's private documents.
    static std::string absolutePath(const std::string& path, const Context& context);
    // File path → script path ("_doc/a.txt"; a root itself gives "_doc/"); ""
    // when the path lies under no root.
    static std::string sysPath2H5path(const std::string& path, const Context& context);
    static std::string relativePath(const std::string& path, const Context& context);
    // "file://" URL of a file path, or the text itself for http(s)/file URLs.
    static std::string urlWithPath(const std::string& path, const std::string& basePath, const Context& context);

    // Output paths.
    // `path` (a script path, may be empty): names a file, or a directory when
    // it ends with "/". Without a file name the name is `suggestedFilename`
    // when given, else `prefix` + a unique stamp + "." + `suffix`. Without a
    // directory it is `suggestedPath` when given, else the public downloads.
    static std::string absolutePath(const std::string& path, const std::string& suggestedPath,
                                    const std::string& suggestedFilename, const std::string& prefix,
                                    const std::string& suffix);
    // The same rule for work off the main queue, reading no host state:
    // `resolved` is `absolutePath(path, context)` taken beforehand on the
    // main queue ("" for an empty `path`), and `suggestedPath` must be given.
    static std::string absolutePathResolved(const std::string& path, const std::string& resolved,
                                            const std::string& suggestedPath, const std::string& suggestedFilename,
                                            const std::string& prefix, const std::string& suffix);
    // Like the above with the application context; a path naming an existing
    // directory gets a generated name inside it. An existing file is given
    // back as it is when `allowSameName`, else a unique variant is made.
    static std::string absolutePath(const std::string& path, const std::string& prefix, const std::string& suffix,
                                    bool allowSameName, const Context& context);
    // A new unique file path in the application's private documents.
    static std::string uniqueNameInAppDocHasPrefix(const std::string& prefix, const std::string& suffix);
    // A unique, not yet existing path inside `directory`.
    static std::string uniquePathInPath(const std::string& directory);
    // "<directory>/<prefix><n>.<ext>" that does not exist yet; created empty
    // when `create`.
    static std::string uniqueFileNameWithPrefix(const std::string& prefix, const std::string& ext,
                                                const std::string& directory, bool create);
    // `variant` of `path` for a screen scale: "a.png", 2 → "a@2x.png".
    static std::string getRetainPath(const std::string& path, int scale);

    // Whether a page may write there: inside (not equal to) the private
    // documents, public documents or public downloads.
    static bool allowsWritePath(const std::string& path, const Context& context);
    // Whether a page may read there: inside one of the four roots or the
    // host's temporary directory.
    static bool allowsReadPath(const std::string& path, const Context& context);

    static bool ensureDirExist(const std::string& directory);

    // MIME type by extension ("" when unknown).
    static std::string getMimeTypeFromPath(const std::string& path);

    // Last component; the text after the last "." of it ("" when none).
    static std::string lastPathComponent(const std::string& path);
    static std::string pathExtension(const std::string& path);
    static std::string appendPathComponent(const std::string& directory, const std::string& name);
};
