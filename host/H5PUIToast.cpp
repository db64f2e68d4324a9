#include "host/H5PUIToast.hpp"

#include <mutex>

namespace {
std::mutex& toastMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::vector<H5PUIToast::Shown>& toasts() {
    static auto* v = new std::vector<H5PUIToast::Shown>();
    return *v;
}
}  // namespace

void H5PUIToast::show(const std::string& text, int verticalAlignment) {
    if (text.empty()) return;
    std::lock_guard lock(toastMutex());
    toasts().push_back(Shown{text, verticalAlignment});
}

std::vector<H5PUIToast::Shown> H5PUIToast::shownToasts() {
    std::lock_guard lock(toastMutex());
    return toasts();
}

void H5PUIToast::clearShownToasts() {
    std::lock_guard lock(toastMutex());
    toasts().clear();
}
