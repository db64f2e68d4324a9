#pragma once
// Damages a key-value store's database under a running store: its log is
// folded into the file first (through a connection of the test's own), so
// the running store's next write has to read the damaged file.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qvtest {

// True when the log could be folded in and the file overwritten with junk.
inline bool damageStoreFile(const std::filesystem::path& file) {
    sqlite3* other = nullptr;
    bool ok = sqlite3_open(file.c_str(), &other) == SQLITE_OK &&
              sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(other);
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out << std::string(8192, 'x');
    return ok && static_cast<bool>(out);
}

}  // namespace qvtest
