/*
 * Routes the component's storage calls to two back ends: keychain texts go to VevUraDSSKeychain,
 * files to VevUraDFileOp. Keychain calls use the fixed service unless the caller names one. File
 * calls with a folder kind first resolve folder, sub path and name into one path, and stop there
 * if that gives none. No state is kept here, so each call stands alone.
 */
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"

#include <system_error>

#include "APSecSecuritySDK/Sources/storage/VevUraDFileOp.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychain.hpp"
#include "platform/Utf8.hpp"

namespace apsec {

namespace fs = std::filesystem;

namespace {

// Joins the kind's base folder, the sub path and the name. An empty name gives the folder itself,
// which is how the callers below obtain the directory; none comes back when the base is
// unavailable or a segment holds "..".
std::optional<fs::path> pathFor(const std::string& name, int folder, const std::string& subPath) {
    auto base = VevUraDLocalStorage::getFirstLevelFolderPath(folder);
    if (!base) return std::nullopt;
    return VevUraDFileOp::getFullPathWithFolderPath(*base, subPath, name);
}

// Reports a path that could not be built under the same domain as file-system errors, so callers
// handle one kind of error. The false result lets bool callers return it directly.
bool badPath(ComponentError* error) {
    const auto ec = std::make_error_code(std::errc::invalid_argument);
    report(error, ComponentError{VevUraDFileOp::kErrorDomain, ec.value(), ec.message()});
    return false;
}

}  // namespace

std::optional<std::string> VevUraDLocalStorage::loadStringFromKeychain(const std::string& key, ComponentError* error) {
    return VevUraDSSKeychain::passwordForService(kService, key, error);
}

bool VevUraDLocalStorage::saveStringToKeychain(const std::string& key, const std::string& value,
                                               ComponentError* error) {
    // An empty text is turned away before the keychain is touched: error is not filled and an
    // earlier value stays. Clearing a value takes deleteItemFromKeychain.
    if (value.empty()) return false;
    return VevUraDSSKeychain::setPassword(value, kService, key, error);
}

std::size_t VevUraDLocalStorage::saveStringToKeychain(const std::string& key, const std::string& value) {
    // The nullptr selects the overload with an out-error; without it this function would call
    // itself.
    if (!saveStringToKeychain(key, value, nullptr)) return 0;
    // The count is in UTF-16 units, not bytes: "é" is two bytes but counts 1, and an emoji outside
    // the basic plane is four bytes but counts 2.
    return platform::utf16Length(value);
}

bool VevUraDLocalStorage::deleteItemFromKeychain(const std::string& key, ComponentError* error) {
    return VevUraDSSKeychain::deletePasswordForService(kService, key, error);
}

std::optional<VevUraDLocalStorage::Bytes> VevUraDLocalStorage::loadDataFromKeychain(const std::string& key) {
    auto text = loadStringFromKeychain(key);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

std::size_t VevUraDLocalStorage::saveDataToKeychain(const std::string& key, const Bytes& value) {
    std::string text(value.begin(), value.end());
    // Loading goes through a text that must be valid UTF-8, so other bytes could be stored but
    // never read back. Empty data passes this test and is then refused by the save, which also
    // gives 0.
    if (!platform::isValidUTF8(text)) return 0;
    return saveStringToKeychain(key, text);
}

std::optional<std::string> VevUraDLocalStorage::loadStringFromKeychain(const std::string& key,
                                                                       const std::string& service) {
    // No out-error is passed on, so a missing item and a failed look-up both come back as none.
    return VevUraDSSKeychain::passwordForService(service, key);
}

bool VevUraDLocalStorage::deleteItemFromKeychain(const std::string& key, const std::string& service) {
    return VevUraDSSKeychain::deletePasswordForService(service, key);
}

bool VevUraDLocalStorage::isFileExist(const std::string& name) { return VevUraDFileOp::isFileExist(name); }

bool VevUraDLocalStorage::createFile(const std::string& name) {
    if (name.empty()) return false;
    return VevUraDFileOp::createFile(name);
}

std::uint64_t VevUraDLocalStorage::getFileSize(const std::string& name, ComponentError* error) {
    return VevUraDFileOp::getFileSize(name, error);
}

bool VevUraDLocalStorage::removeFile(const std::string& name, ComponentError* error) {
    // Returns before the file layer is reached, so error is left as it was.
    if (name.empty()) return false;
    return VevUraDFileOp::removeFile(name, error);
}

std::optional<VevUraDLocalStorage::Bytes> VevUraDLocalStorage::loadDataFromFile(const std::string& name, int folder,
                                                                                 const std::string& subPath) {
    auto path = pathFor(name, folder, subPath);
    if (!path) return std::nullopt;
    return VevUraDFileOp::readFileAtPath(*path);
}

bool VevUraDLocalStorage::saveDataToFile(const std::string& name, const Bytes& data, int folder,
                                         const std::string& subPath) {
    if (data.empty()) return false;
    auto path = pathFor(name, folder, subPath);
    // The empty name yields the parent folder, which createFileAtPath needs separately from the
    // file name.
    auto dir = pathFor("", folder, subPath);
    // With an empty name, path would be the folder itself, so nothing may be written to it.
    if (!path || !dir || name.empty()) return false;
    // createFileAtPath makes the missing folders but would also empty an existing file. It is
    // therefore called only when the file is absent, and old contents stay until the atomic write
    // replaces them.
    if (!VevUraDFileOp::isFileExistAtPath(*path) && !VevUraDFileOp::createFileAtPath(*dir, name, nullptr))
        return false;
    return VevUraDFileOp::writeToFileAtPath(*path, data);
}

bool VevUraDLocalStorage::isFileExist(const std::string& name, int folder, const std::string& subPath) {
    auto path = pathFor(name, folder, subPath);
    return path && VevUraDFileOp::isFileExistAtPath(*path);
}

bool VevUraDLocalStorage::createFile(const std::string& name, int folder, const std::string& subPath,
                                     ComponentError* error) {
    auto dir = pathFor("", folder, subPath);
    // Only the folder is resolved here; the name is checked by createFileAtPath, which reports an
    // empty or climbing one itself.
    if (!dir) return badPath(error);
    return VevUraDFileOp::createFileAtPath(*dir, name, error);
}

std::optional<std::vector<std::string>> VevUraDLocalStorage::getDocumentsFolderFileListFromFolder(
    int folder, const std::string& subPath, ComponentError* error) {
    auto dir = pathFor("", folder, subPath);
    if (!dir) {
        badPath(error);
        return std::nullopt;
    }
    return VevUraDFileOp::getDocumentsFileListAtPath(*dir, error);
}

std::uint64_t VevUraDLocalStorage::getFileSize(const std::string& name, int folder, const std::string& subPath,
                                               ComponentError* error) {
    auto path = pathFor(name, folder, subPath);
    // The comma discards badPath's false and returns 0 as the size.
    if (!path) return badPath(error), 0;
    return VevUraDFileOp::getFileSizeAtPath(*path, error);
}

bool VevUraDLocalStorage::removeFile(const std::string& name, int folder, const std::string& subPath,
                                     ComponentError* error) {
    auto path = pathFor(name, folder, subPath);
    if (!path) return badPath(error);
    return VevUraDFileOp::removeFileAtPath(*path, error);
}

std::optional<fs::path> VevUraDLocalStorage::getFirstLevelFolderPath(int folder) {
    // Only 1 is compared, so 0, 2 and -1 all lead to Documents.
    return folder == kFolderLibrary ? VevUraDFileOp::getLibraryPath() : VevUraDFileOp::getDocumentsPath();
}

}  // namespace apsec
