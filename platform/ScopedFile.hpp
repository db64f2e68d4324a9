#pragma once
// A C stdio stream with one owner: closed when the owner goes away, so early
// returns never leak it. A caller that needs to know whether the last write
// reached the file closes it itself: `std::fclose(file.release()) == 0`.
#include <cstdio>
#include <filesystem>
#include <memory>

namespace platform {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using ScopedFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens with std::fopen's modes; empty when the file cannot be opened.
inline ScopedFile openScopedFile(const std::filesystem::path& path, const char* mode) {
    return ScopedFile(std::fopen(path.c_str(), mode));
}

}  // namespace platform
