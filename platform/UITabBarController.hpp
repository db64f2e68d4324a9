#pragma once
// A tab-bar controller: the controllers of its tabs and the selected one.
// Main thread only, as every controller.
#include <memory>
#include <vector>

#include "platform/Views.hpp"

namespace platform {

class UITabBarController : public UIViewController {
public:
    // The tabs, in order. When the selected controller is not among them,
    // the first tab is selected (none for an empty list).
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return controllers_; }
    // The selected tab's controller; null without tabs.
    std::shared_ptr<UIViewController> selectedViewController() const { return selected_; }
    // Selects a tab by its controller; one that is no tab of this controller
    // leaves the selection as it is.
    void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);

private:
    std::vector<std::shared_ptr<UIViewController>> controllers_;
    std::shared_ptr<UIViewController> selected_;
};

}  // namespace platform
