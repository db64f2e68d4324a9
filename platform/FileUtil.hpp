#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// Writes `bytes` to a temporary file in the same folder, flushes it to disk,
// gives it `mode` and renames it over `path`. Either the new contents are in
// place or the old file is untouched; the temporary file never stays behind.
// Returns false on any failure.
bool writeFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);

// The whole file, or nothing when it cannot be read (missing, a folder,
// unreadable).
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path);

}  // namespace platform
