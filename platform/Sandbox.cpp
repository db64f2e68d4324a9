#include "platform/Sandbox.hpp"

#include <cstdlib>
#include <system_error>

namespace platform {

Sandbox& Sandbox::shared() {
    static Sandbox* sandbox = new Sandbox();
    return *sandbox;
}

Sandbox::Sandbox() = default;

const std::filesystem::path& Sandbox::root() const {
    if (root_.empty()) {
        auto* self = const_cast<Sandbox*>(this);
        self->useTemporaryRoot();
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { Sandbox::shared().removeTemporaryRoot(); });
        }
    }
    return root_;
}

void Sandbox::setRoot(const std::filesystem::path& root) {
    std::error_code ec;
    temporary_ = false;
    if (root.empty()) {
        root_.clear();
        return;
    }
    root_ = std::filesystem::absolute(root, ec);
    if (ec) root_ = root;
    for (const auto& dir : {documents(), caches(), preferences(), tmp(), privateStore()})
        std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(privateStore(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
}

std::filesystem::path Sandbox::useTemporaryRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-sandbox-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) {
        // A fixed fallback may be shared with another process: use it, but
        // never remove it.
        setRoot(std::filesystem::temp_directory_path() / "qv-sandbox");
        return root_;
    }
    setRoot(std::filesystem::path(made));
    temporary_ = true;
    return root_;
}

void Sandbox::removeTemporaryRoot() {
    if (!temporary_) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    temporary_ = false;
}

}  // namespace platform
