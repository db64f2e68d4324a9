#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// What a finished write survives: a power cut too (the bytes and the rename
// are flushed to disk first), or a crash of the process only (the file is
// still replaced in one step, without waiting for the disk).
enum class Durability { PowerCut, ProcessCrash };

// Writes `bytes` to a temporary file in the same folder, flushes it to disk
// (for `Durability::PowerCut`), gives it `mode` and renames it over `path`.
// Either the new contents are in place or the old file is untouched; the
// temporary file never stays behind. Returns false on any failure.
bool writeFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write,
                         Durability durability = Durability::PowerCut);

// The whole file, or nothing when it cannot be read (missing, a folder,
// unreadable).
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path);

}  // namespace platform
