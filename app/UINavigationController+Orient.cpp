/*
 * A navigation controller that leaves rotation to others: the engine's screen lock decides whether
 * to rotate, the top controller which orientations are allowed.
 */
#include "app/UINavigationController+Orient.hpp"

#include "app/ViewController.hpp"
#include "host/SLVCore.hpp"

std::shared_ptr<UINavigationController_Orient> UINavigationController_Orient::withRoot(
    const std::shared_ptr<platform::UIViewController>& root) {
    auto nav = std::make_shared<UINavigationController_Orient>();
    platform::ObjectRuntime::shared().adopt(*nav, "UINavigationController");
    if (root) nav->pushViewController(root);
    return nav;
}

bool UINavigationController_Orient::shouldAutorotate() { return !SLVCore::Instance().lockScreen(); }

unsigned long UINavigationController_Orient::supportedInterfaceOrientations() {
    // The cast gives null for an empty stack and for another type of controller; both fall back to
    // portrait.
    auto top = std::dynamic_pointer_cast<ViewController>(topViewController());
    return top ? top->supportedInterfaceOrientations() : UIInterfaceOrientationMaskPortrait;
}
