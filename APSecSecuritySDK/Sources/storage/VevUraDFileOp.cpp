/*
 * Builds paths below a base folder and runs the basic file operations on them. Calls that take
 * only a name resolve it under Documents first and then hand over to their AtPath counterparts,
 * which use the path as given. The check against ".." therefore happens only while a path is being
 * joined, not in the AtPath calls. Failures are passed on as error codes rather than exceptions.
 */
#include "APSecSecuritySDK/Sources/storage/VevUraDFileOp.hpp"

#include <algorithm>
#include <system_error>

#include "platform/FileUtil.hpp"
#include "platform/Sandbox.hpp"

namespace apsec {

namespace fs = std::filesystem;

namespace {

// Returns false so that a caller can report and fail in one expression, as in `ok ||
// reportError(error, ec)`.
bool reportError(ComponentError* error, const std::error_code& ec) {
    report(error, ComponentError{VevUraDFileOp::kErrorDomain, ec.value(), ec.message()});
    return false;
}

// Appends the components of `segment` below `base`; a leading "/" does not
// make it absolute, "." is dropped and ".." refused.
bool appendRelative(fs::path& base, const std::string& segment) {
    // "/a/./b" splits into "/", "a", "." and "b", and adds only a/b. Skipping "/" matters because
    // operator/= with an absolute part would replace the base. A ".." refuses the whole segment,
    // even in "a/../b" which would stay inside; base may then be half extended, so the caller must
    // drop it.
    for (const auto& part : fs::path(segment)) {
        const std::string s = part.string();
        if (s.empty() || s == "/" || s == ".") continue;
        if (s == "..") return false;
        base /= part;
    }
    return true;
}

std::optional<fs::path> inDocuments(const std::string& name) {
    auto docs = VevUraDFileOp::getDocumentsPath();
    if (!docs) return std::nullopt;
    return VevUraDFileOp::getFullPathWithFolderPath(*docs, "", name);
}

}  // namespace

std::optional<fs::path> VevUraDFileOp::getDocumentsPath() { return platform::Sandbox::shared().documents(); }

std::optional<fs::path> VevUraDFileOp::getLibraryPath() { return platform::Sandbox::shared().library(); }

std::optional<fs::path> VevUraDFileOp::getFullPathWithFolderPath(const fs::path& folder, const std::string& subPath,
                                                                 const std::string& name) {
    fs::path out = folder;
    if (!appendRelative(out, subPath) || !appendRelative(out, name)) return std::nullopt;
    return out;
}

bool VevUraDFileOp::isFileExist(const std::string& name) {
    auto path = inDocuments(name);
    return path && isFileExistAtPath(*path);
}

bool VevUraDFileOp::isFileExistAtPath(const fs::path& path) {
    std::error_code ec;
    // A failed look-up counts as absent. Links are followed, so a link whose target is gone counts
    // as absent too.
    return fs::exists(path, ec);
}

bool VevUraDFileOp::createFile(const std::string& name) {
    auto path = inDocuments(name);
    // An empty name resolves to Documents itself, hence the extra test.
    if (!path || name.empty()) return false;
    return writeToFileAtPath(*path, {});
}

bool VevUraDFileOp::createFileAtPath(const fs::path& folder, const std::string& name, ComponentError* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // When the system gave no error but the path is still not a folder, not_a_directory stands in,
    // so a reported failure never carries code 0.
    if (ec || !fs::is_directory(folder, ec)) return reportError(error, ec ? ec : std::make_error_code(std::errc::not_a_directory));
    auto path = getFullPathWithFolderPath(folder, "", name);
    if (!path || name.empty()) return reportError(error, std::make_error_code(std::errc::invalid_argument));
    // The write yields only true or false, so a general io_error is reported in place of a system
    // number.
    return writeToFileAtPath(*path, {}) || reportError(error, std::make_error_code(std::errc::io_error));
}

std::optional<VevUraDFileOp::Bytes> VevUraDFileOp::readFileAtPath(const fs::path& path) {
    return platform::readFile(path);
}

bool VevUraDFileOp::writeToFileAtPath(const fs::path& path, const Bytes& content) {
    return platform::writeFileAtomically(path, content);
}

std::uint64_t VevUraDFileOp::getFileSize(const std::string& name, ComponentError* error) {
    auto path = inDocuments(name);
    if (!path) {
        reportError(error, std::make_error_code(std::errc::invalid_argument));
        return 0;
    }
    return getFileSizeAtPath(*path, error);
}

std::uint64_t VevUraDFileOp::getFileSizeAtPath(const fs::path& path, ComponentError* error) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        reportError(error, ec);
        // An empty file also gives 0; only the out-error tells the two apart.
        return 0;
    }
    return size;
}

bool VevUraDFileOp::removeFile(const std::string& name, ComponentError* error) {
    auto path = inDocuments(name);
    if (!path) return reportError(error, std::make_error_code(std::errc::invalid_argument));
    return removeFileAtPath(*path, error);
}

bool VevUraDFileOp::removeFileAtPath(const fs::path& path, ComponentError* error) {
    std::error_code ec;
    // Looks at the entry itself and not at a link's target, so removing a link leaves its target
    // alone.
    const auto status = fs::symlink_status(path, ec);
    // Tested before ec, because the library may set ec for a missing path as well.
    if (status.type() == fs::file_type::not_found) return true;  // nothing to remove
    if (ec) return reportError(error, ec);
    // This also stops an empty name, which resolves to the base folder.
    if (fs::is_directory(status)) return reportError(error, std::make_error_code(std::errc::is_a_directory));
    fs::remove(path, ec);
    return !ec || reportError(error, ec);
}

std::optional<std::vector<std::string>> VevUraDFileOp::getDocumentsFileListAtPath(const fs::path& path,
                                                                                  ComponentError* error) {
    std::error_code ec;
    std::vector<std::string> names;
    // increment(ec) is used because ++ would throw on a read error. An error ends the loop, and
    // the names gathered so far are then discarded.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) {
        reportError(error, ec);
        return std::nullopt;
    }
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace apsec
