/*
 * Reads two things from the shared application: the status bar style, and the controller on show,
 * which is null without a key window or root.
 */
#include "host/UIKitExtensions.hpp"

#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"

long long qv_getStatusBarStyle() { return platform::UIApplication::shared().statusBarStyle(); }

std::shared_ptr<platform::UIViewController> qv_findCurrentShowingViewController() {
    auto window = platform::UIApplication::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    return root ? root->showingViewController() : nullptr;
}
