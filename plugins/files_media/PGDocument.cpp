/*
 * Reads picked documents into memory and writes each one to a target path that must lie inside a
 * writable root. For each URL the bytes are loaded first, then the target is worked out, numbered
 * if needed, checked and written. The first failure ends the run with its code, and documents
 * written before it stay on disk.
 */
#include "plugins/files_media/PGDocument.hpp"

#include <algorithm>
#include <filesystem>

#include "host/PTPathUtil.hpp"
#include "platform/FileURL.hpp"
#include "platform/FileUtil.hpp"
#include "plugins/files_media/PGFileError.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void PGDocument::downloadWithDocumentURL(const std::string& fileURL,
                                         const std::function<void(std::optional<Bytes>)>& callback) {
    PGDocument doc(fileURL);
    if (doc.openDocument()) {
        // The callback runs before this function returns, so a caller may capture its own locals
        // by reference, as saveDocuments does.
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
    const std::string path = platform::fileurl::filePathOfFileURL(fileURL_);
    return loadFromContents(platform::readFile(path), PTPathUtil::pathExtension(path));
}

namespace pgfile {

DocumentPickResult saveDocuments(const DocumentPick& pick) {
    DocumentPickResult result;
    std::vector<std::string> taken;
    for (const auto& url : pick.urls) {
        std::optional<Bytes> bytes;
        PGDocument::downloadWithDocumentURL(url, [&](std::optional<Bytes> b) { bytes = std::move(b); });
        if (!bytes) {
            result.failure = static_cast<int>(FileError::Execution);
            return result;
        }
        const std::string name = platform::fileurl::documentNameFromURL(url);
        std::string target = PTPathUtil::standardizingPath(PTPathUtil::absolutePathResolved(
            pick.saveName, pick.resolvedSaveName, pick.downloads + "/", name, "dowload", "unknow"));
        if (pick.urls.size() > 1) {
            std::error_code ec;
            const std::string ext = PTPathUtil::pathExtension(target);
            // Cuts the extension and its dot: "/d/a.txt" has 8 characters, 8 - 3 - 1 leaves
            // "/d/a", and the first numbered name is "/d/a(1).txt".
            const std::string stem = ext.empty() ? target : target.substr(0, target.size() - ext.size() - 1);
            // exists() returns false on an error, so the targets of this pick are also looked up
            // in the list.
            for (int n = 1; fs::exists(target, ec) || std::find(taken.begin(), taken.end(), target) != taken.end(); ++n)
                target = stem + "(" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
        }
        // Checked after the numbering, so the path tested is the one written. An empty root is
        // skipped, and with no roots at all nothing is allowed.
        if (!std::any_of(pick.writableRoots.begin(), pick.writableRoots.end(), [&](const std::string& r) {
                return !r.empty() && PTPathUtil::isInside(target, r, false);
            })) {
            result.failure = static_cast<int>(FileError::NoModification);
            return result;
        }
        PTPathUtil::ensureDirExist(fs::path(target).parent_path().string());
        if (!platform::writeFileAtomically(target, *bytes, fs::perms::owner_read | fs::perms::owner_write |
                                                               fs::perms::group_read | fs::perms::others_read)) {
            result.failure = static_cast<int>(FileError::Execution);
            return result;
        }
        taken.push_back(target);
        result.files.push_back(target);
    }
    return result;
}

}  // namespace pgfile
