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

    // The root; a process that never chose one gets a fresh temporary root
    // (removed at exit), so nothing is ever written relative to the working
    // directory.
    const std::filesystem::path& root() const;
    bool hasRoot() const { return !root_.empty(); }
    std::filesystem::path documents() const { return root() / "Documents"; }
    std::filesystem::path library() const { return root() / "Library"; }
    std::filesystem::path caches() const { return root() / "Library" / "Caches"; }
    std::filesystem::path preferences() const { return root() / "Library" / "Preferences"; }
    std::filesystem::path tmp() const { return root() / "tmp"; }
    // Never inside a folder a page can name.
    std::filesystem::path privateStore() const { return root() / ".private"; }

private:
    Sandbox();
    mutable std::filesystem::path root_;
    bool temporary_ = false;
};

}  // namespace platform
