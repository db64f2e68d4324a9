#pragma once
// Host helpers over the application and its controllers.
#include <memory>

namespace platform {
class UIViewController;
}

// The style the status bar shows now.
long long qv_getStatusBarStyle();

// The controller the key window shows now: its root controller followed
// through presented controllers and navigation stacks; nullptr without a key
// window or root controller.
std::shared_ptr<platform::UIViewController> qv_findCurrentShowingViewController();
