#pragma once
// The application's sandbox: Documents, Library, Library/Caches,
// Library/Preferences and tmp under one root. Private stores (keychain,
// preferences) live in a folder beside those a page can reach.
#include <filesystem>
#include <string>

namespace platform {

class Sandbox {
public:
    static Sandbox& shared();

    // Lays out the folders under `root` (created when missing).
    void setRoot(const std::filesystem::path& root);
    // A fresh temporary root (tests); removed by `removeTemporaryRoot`.
    std::filesystem::path useTemporaryRoot();
    void removeTemporaryRoot();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path documents() const { return root_ / "Documents"; }
    std::filesystem::path library() const { return root_ / "Library"; }
    std::filesystem::path caches() const { return root_ / "Library" / "Caches"; }
    std::filesystem::path preferences() const { return root_ / "Library" / "Preferences"; }
    std::filesystem::path tmp() const { return root_ / "tmp"; }
    // Never inside a folder a page can name.
    std::filesystem::path privateStore() const { return root_ / ".private"; }

private:
    Sandbox();
    std::filesystem::path root_;
    bool temporary_ = false;
};

}  // namespace platform
