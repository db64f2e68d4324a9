#pragma once
// The component's file primitives under the sandbox's Documents and Library
// folders. Paths are built from a folder, a sub path and a name; a segment
// holding a ".." component gives no path, so nothing is reached outside the
// folder. File-system errors come back through the out-error (domain
// kErrorDomain, code = the system's error number).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/common/ComponentError.hpp"

namespace apsec {

class VevUraDFileOp {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr const char* kErrorDomain = "NSPOSIXErrorDomain";

    static std::optional<std::filesystem::path> getDocumentsPath();
    static std::optional<std::filesystem::path> getLibraryPath();
    // folder / subPath / name, an empty segment adding nothing; none when a
    // segment would climb out of the folder.
    static std::optional<std::filesystem::path> getFullPathWithFolderPath(const std::filesystem::path& folder,
                                                                          const std::string& subPath,
                                                                          const std::string& name);

    // Relative to Documents.
    static bool isFileExist(const std::string& name);
    static bool isFileExistAtPath(const std::filesystem::path& path);
    // An empty file named `name` in Documents (an existing one is emptied).
    static bool createFile(const std::string& name);
    // Creates `folder` with its intermediate folders, then an empty file.
    static bool createFileAtPath(const std::filesystem::path& folder, const std::string& name,
                                 ComponentError* error);
    static std::optional<Bytes> readFileAtPath(const std::filesystem::path& path);
    // Atomic: either the new contents are in place or the old file is untouched.
    static bool writeToFileAtPath(const std::filesystem::path& path, const Bytes& content);
    static std::uint64_t getFileSize(const std::string& name, ComponentError* error);
    // 0 when an error is reported.
    static std::uint64_t getFileSizeAtPath(const std::filesystem::path& path, ComponentError* error);
    static bool removeFile(const std::string& name, ComponentError* error);
    // Removes only an existing regular file; true unless an error is reported.
    static bool removeFileAtPath(const std::filesystem::path& path, ComponentError* error);
    // The entry names in the folder; none when an error is reported.
    static std::optional<std::vector<std::string>> getDocumentsFileListAtPath(const std::filesystem::path& path,
                                                                              ComponentError* error);
};

}  // namespace apsec
