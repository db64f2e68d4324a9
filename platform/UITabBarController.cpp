/*
 * Keeps the selection consistent with the tab list: it is one of the tabs, or null when there are
 * none.
 */
#include "platform/UITabBarController.hpp"

#include <algorithm>

namespace platform {

void UITabBarController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers) {
    // Nulls go first; otherwise a null selection would match a null tab and the first real tab
    // would not be selected.
    controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr), controllers.end());
    controllers_ = std::move(controllers);
    if (std::find(controllers_.begin(), controllers_.end(), selected_) == controllers_.end())
        selected_ = controllers_.empty() ? nullptr : controllers_.front();
}

void UITabBarController::setSelectedViewController(const std::shared_ptr<UIViewController>& controller) {
    if (controller && std::find(controllers_.begin(), controllers_.end(), controller) != controllers_.end())
        selected_ = controller;
}

}  // namespace platform
