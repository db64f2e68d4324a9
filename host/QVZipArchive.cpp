/*
 * Passes packing and unpacking on to platform::zip and reduces its result to a bool; only
 * unzipping also hands back the message.
 */
#include "host/QVZipArchive.hpp"

#include <filesystem>

#include "host/PTPathUtil.hpp"
#include "platform/Zip.hpp"

bool QVZipArchive::createZipFileAtPath(const std::string& path, const std::string& directory) {
    return platform::zip::zipDirectory(directory, path).ok();
}

bool QVZipArchive::createZipFileAtPath(const std::string& path, const std::vector<std::string>& files) {
    return platform::zip::zipFiles({files.begin(), files.end()}, path).ok();
}

bool QVZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination, bool overwrite,
                                   const std::string& /*password*/, std::string* error) {
    // Standardised once and used both as the extraction root and in the folder check, so the two
    // compare the same spelling of the path.
    const std::string target = PTPathUtil::standardizingPath(destination);
    const auto r = platform::zip::unzip(path, target, overwrite, {}, [&target](const std::string& folder) {
        return PTPathUtil::isInside(folder, target, true);
    });
    if (error) *error = r.message;
    return r.ok();
}
