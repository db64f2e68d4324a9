#pragma once
// The one storage front of the risk component: keychain texts under the
// component's fixed service (the record's key is the account), and files in
// the Documents or Library folder.
//
// Folder kinds: 1 is Library, any other value Documents. Empty texts and
// empty data are never stored.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/common/ComponentError.hpp"

namespace apsec {

class VevUraDLocalStorage {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr const char* kService = "jdi.qzeisd.bnhxxph.ackcvlwjixbl.S9oihn-umqdxovdb";
    static constexpr int kFolderLibrary = 1;
    static constexpr int kFolderDocuments = 0;

    // Keychain, the component's service.
    static std::optional<std::string> loadStringFromKeychain(const std::string& key, ComponentError* error = nullptr);
    // True when stored; false for an empty text or a failure (the earlier
    // value then stays).
    static bool saveStringToKeychain(const std::string& key, const std::string& value, ComponentError* error);
    // The number of characters stored (UTF-16 units); 0 for an empty text or a
    // failure.
    static std::size_t saveStringToKeychain(const std::string& key, const std::string& value);
    static bool deleteItemFromKeychain(const std::string& key, ComponentError* error = nullptr);
    // The stored text's UTF-8 bytes.
    static std::optional<Bytes> loadDataFromKeychain(const std::string& key);
    // Stores data that is UTF-8 text, as saveStringToKeychain(key, value);
    // other data stores nothing (0).
    static std::size_t saveDataToKeychain(const std::string& key, const Bytes& value);

    // Keychain, a given service.
    static std::optional<std::string> loadStringFromKeychain(const std::string& key, const std::string& service);
    static bool deleteItemFromKeychain(const std::string& key, const std::string& service);

    // Files in Documents by name.
    static bool isFileExist(const std::string& name);
    static bool createFile(const std::string& name);
    static std::uint64_t getFileSize(const std::string& name, ComponentError* error);
    static bool removeFile(const std::string& name, ComponentError* error);

    // Files by name, folder kind and sub path.
    // The contents; none when the file is missing (not an error).
    static std::optional<Bytes> loadDataFromFile(const std::string& name, int folder, const std::string& subPath);
    // Creates the folders and the file when missing, then writes atomically.
    // False for empty data or any failure.
    static bool saveDataToFile(const std::string& name, const Bytes& data, int folder, const std::string& subPath);
    static bool isFileExist(const std::string& name, int folder, const std::string& subPath);
    static bool createFile(const std::string& name, int folder, const std::string& subPath, ComponentError* error);
    static std::optional<std::vector<std::string>> getDocumentsFolderFileListFromFolder(int folder,
                                                                                       const std::string& subPath,
                                                                                       ComponentError* error);
    static std::uint64_t getFileSize(const std::string& name, int folder, const std::string& subPath,
                                     ComponentError* error);
    static bool removeFile(const std::string& name, int folder, const std::string& subPath, ComponentError* error);
    static std::optional<std::filesystem::path> getFirstLevelFolderPath(int folder);
};

}  // namespace apsec
