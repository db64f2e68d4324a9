#pragma once
// The application's sandbox: Documents, Library, Library/Caches,
// Library/Preferences and tmp under one root. Private stores (keychain,
// preferences) live in a folder beside those a page can reach.
//
// Below Documents and Library:
//   Documents/PublicDocuments/          documents every application may share
//   Documents/Downloads/                files downloaded for pages
//   Library/Applications/<id>/Documents the application's own documents
//   Library/Applications/<id>/Data      its stores (key-value storage, plugin data)
//   Library/Applications/<id>/Logs      its log files
// <id> is the application id ("_" for an application without one).
#include <filesystem>
#include <string>

namespace platform {

class Sandbox {
public:
    static Sandbox& shared();

    // Lays out the folders under `root` (created when missing). A root laid
    // out by earlier versions (the folders under "Pandora") is moved to the
    // layout above first; a folder whose new place is already taken stays.
    // A root that cannot hold the sandbox (not a folder, not creatable, not
    // writable, a path the system refuses) is refused before anything under
    // it moves: false, the reason in `error`, the earlier root kept.
    bool setRoot(const std::filesystem::path& root, std::string* error = nullptr);
    // Why `root` cannot hold the sandbox, "" when it can. Creates the root
    // when missing; moves and lays out nothing.
    static std::string unusableRootReason(const std::filesystem::path& root);
    // A fresh temporary root (tests); removed by `removeTemporaryRoot`. The
    // folder of temporary files comes from TMPDIR (or /tmp); when it cannot
    // be used the root stays as it was and the result is empty, the reason
    // in `error`.
    std::filesystem::path useTemporaryRoot(std::string* error = nullptr);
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
    std::filesystem::path publicDocuments() const { return documents() / "PublicDocuments"; }
    std::filesystem::path downloads() const { return documents() / "Downloads"; }
    // The folder of one application's own files. An id is used as a folder
    // name only in a form that cannot leave the folder ("/", "%" and NUL are
    // percent-escaped, "." and ".." escaped whole).
    std::filesystem::path applicationFolder(const std::string& appID) const;
    std::filesystem::path applicationDocuments(const std::string& appID) const {
        return applicationFolder(appID) / "Documents";
    }
    std::filesystem::path applicationData(const std::string& appID) const { return applicationFolder(appID) / "Data"; }
    std::filesystem::path applicationLogs(const std::string& appID) const { return applicationFolder(appID) / "Logs"; }
    // Never inside a folder a page can name.
    std::filesystem::path privateStore() const { return root() / ".private"; }

private:
    Sandbox();
    void moveEarlierLayout();
    mutable std::filesystem::path root_;
    bool temporary_ = false;
};

}  // namespace platform
