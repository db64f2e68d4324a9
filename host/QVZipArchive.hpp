#pragma once
// The host's archive engine (platform/Zip.hpp on libzip).
//
// Creating never replaces an existing archive. Unzipping treats the archive
// as untrusted: every entry is checked before anything is written, and an
// entry may only land inside `destination` — decided with
// `PTPathUtil::isInside` on the resolved path of the folder it writes into.
// Caps: an entry declaring more than 1 GiB, declared sizes adding up to more
// than 4 GiB, or an entry inflating beyond its declared size fail the unzip.
// Encrypted archives are not supported: a password is accepted and unused,
// and encrypted entries fail the unzip.
//
// Blocking file work: call off the main thread where it may be long.
#include <string>
#include <vector>

class QVZipArchive {
public:
    // Packs the contents of `directory` (relative names; empty subfolders kept).
    static bool createZipFileAtPath(const std::string& path, const std::string& directory);
    // Packs the given files, one entry each named by its last path component.
    static bool createZipFileAtPath(const std::string& path, const std::vector<std::string>& files);
    // `error`, when given, receives what went wrong ("" on success).
    static bool unzipFileAtPath(const std::string& path, const std::string& destination, bool overwrite,
                                const std::string& password, std::string* error);
};
