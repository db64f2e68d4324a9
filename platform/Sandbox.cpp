/*
 * Keeps one root folder for the process and builds the other folder paths from it. setRoot checks
 * a candidate, stores it, moves folders of the earlier layout and then creates the fixed ones. The
 * path accessors go through root(), which picks a temporary root when none is set, so merely
 * asking for a path can create folders on disk. temporary_ tells whether the current root was made
 * by mkdtemp, and removeTemporaryRoot deletes the tree only then.
 */
#include "platform/Sandbox.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace platform {

Sandbox& Sandbox::shared() {
    // Allocated once and never destroyed, so the exit handler registered in root() can still use
    // it while statics are being torn down.
    static Sandbox* sandbox = new Sandbox();
    return *sandbox;
}

Sandbox::Sandbox() = default;

const std::filesystem::path& Sandbox::root() const {
    if (root_.empty()) {
        // Choosing a root also writes temporary_, which is not mutable, hence the cast.
        auto* self = const_cast<Sandbox*>(this);
        // Never relative to the working directory, even when TMPDIR is unusable.
        if (self->useTemporaryRoot().empty()) self->setRoot("/tmp/qv-sandbox");
        // The root can be cleared and chosen again, but one exit handler is enough: it looks at
        // temporary_ when it runs and leaves a root that is not temporary alone.
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { Sandbox::shared().removeTemporaryRoot(); });
        }
    }
    return root_;
}

std::string Sandbox::unusableRootReason(const std::filesystem::path& root) {
    std::error_code ec;
    const auto status = std::filesystem::status(root, ec);
    // A missing folder is not a failure yet, since it is created below; other errors, such as a
    // parent that may not be searched, end here.
    if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_directory(status)) return "not a folder";
    } else if (!std::filesystem::create_directories(root, ec) && ec) {
        // create_directories also returns false without an error when the folder appeared in the
        // meantime, so only a set ec counts.
        return ec.message();
    }
    // Adding entries to a folder needs both write and search permission on it.
    if (::access(root.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

bool Sandbox::setRoot(const std::filesystem::path& root, std::string* error) {
    std::error_code ec;
    // An empty path forgets the root without touching the disk; the next root() call then picks a
    // temporary one.
    if (root.empty()) {
        temporary_ = false;
        root_.clear();
        return true;
    }
    auto absolute = std::filesystem::absolute(root, ec);
    if (ec) absolute = root;
    if (const auto why = unusableRootReason(absolute); !why.empty()) {
        if (error) *error = why;
        return false;
    }
    temporary_ = false;
    // Must be stored before the steps below, because their paths come from root(), which would
    // start choosing a temporary root if this were still empty.
    root_ = std::move(absolute);
    moveEarlierLayout();
    bool laidOut = true;
    for (const auto& dir : {documents(), caches(), preferences(), tmp(), privateStore()}) {
        std::filesystem::create_directories(dir, ec);
        // Only the first failure is reported, and the remaining folders are still tried.
        if (ec && laidOut) {
            laidOut = false;
            if (error) *error = dir.string() + ": " + ec.message();
        }
    }
    std::filesystem::permissions(privateStore(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return laidOut;
}

std::filesystem::path Sandbox::applicationFolder(const std::string& appID) const {
    std::string name;
    if (appID.empty()) name = "_";
    else if (appID == "." || appID == "..") name = appID == "." ? "%2E" : "%2E%2E";
    else {
        static const char* const hex = "0123456789ABCDEF";
        for (char c : appID) {
            if (c == '/' || c == '%' || c == '\0') {
                // '/' is 0x2F, so it gives hex[2] and hex[15], "%2F". As '%' is escaped too, the
                // id "a%2Fb" becomes "a%252Fb" and does not share a folder with "a/b".
                const auto b = static_cast<unsigned char>(c);
                name += '%';
                name += hex[b >> 4];
                name += hex[b & 15];
            } else {
                name += c;
            }
        }
    }
    return library() / "Applications" / name;
}

namespace {

// Moves `from` to `to` when `from` exists and `to` does not.
void moveIfFree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    if (!std::filesystem::is_directory(from, ec) || std::filesystem::exists(to, ec)) return;
    // rename does not create missing parents.
    std::filesystem::create_directories(to.parent_path(), ec);
    // A failed rename leaves the source in place, so a later setRoot on this root can try again.
    std::filesystem::rename(from, to, ec);
}

// Removes a folder that is left empty (never one holding anything).
void removeIfEmpty(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec) && std::filesystem::is_empty(dir, ec)) std::filesystem::remove(dir, ec);
}

}  // namespace

// Earlier versions kept the shared folders under Documents/Pandora, each
// application under Library/Pandora/apps/<id>/{doc,data,log}, and the
// folders of a run without an application at Documents/doc and
// Library/Pandora/data.
void Sandbox::moveEarlierLayout() {
    const auto oldDocuments = documents() / "Pandora";
    const auto oldLibrary = library() / "Pandora";
    moveIfFree(oldDocuments / "documents", publicDocuments());
    moveIfFree(oldDocuments / "downloads", downloads());
    std::error_code ec;
    const auto oldApps = oldLibrary / "apps";
    if (std::filesystem::is_directory(oldApps, ec)) {
        // Collected first, because the loop below removes folders from the one being listed, and a
        // directory iterator does not promise what it shows after such changes.
        std::vector<std::filesystem::path> apps;
        for (const auto& entry : std::filesystem::directory_iterator(oldApps, ec))
            if (entry.is_directory(ec)) apps.push_back(entry.path());
        for (const auto& app : apps) {
            const std::string id = app.filename().string();
            moveIfFree(app / "doc", applicationDocuments(id));
            moveIfFree(app / "data", applicationData(id));
            moveIfFree(app / "log", applicationLogs(id));
            removeIfEmpty(app);
        }
    }
    // The empty id maps to the folder "_", so this ends up in Library/Applications/_/Data.
    moveIfFree(oldLibrary / "data", applicationData(""));
    moveIfFree(documents() / "doc", applicationDocuments(""));
    // Inner folders go first: oldLibrary can only be empty once oldApps is gone.
    for (const auto& dir : {oldApps, oldLibrary, oldDocuments}) removeIfEmpty(dir);
}

std::filesystem::path Sandbox::useTemporaryRoot(std::string* error) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        if (error) *error = "no folder for temporary files: " + ec.message();
        return {};
    }
    // mkdtemp needs the six trailing X characters and overwrites them in place, so it gets a
    // writable string.
    std::string tmpl = (base / "qv-sandbox-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) {
        // A fixed fallback may be shared with another process: use it, but
        // never remove it.
        if (!setRoot(base / "qv-sandbox", error)) return {};
        return root_;
    }
    if (!setRoot(std::filesystem::path(made), error)) return {};
    // Set after setRoot, which clears the flag for whatever root it accepts.
    temporary_ = true;
    return root_;
}

void Sandbox::removeTemporaryRoot() {
    if (!temporary_) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    // A second call does nothing. root_ still names the deleted folder, so root() will not pick
    // another by itself.
    temporary_ = false;
}

}  // namespace platform
