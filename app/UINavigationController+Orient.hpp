#pragma once
// The navigation controller the shell builds its window around: rotation
// follows the engine's screen lock and the top controller's orientations.
#include "platform/Views.hpp"

class UINavigationController_Orient : public platform::UINavigationController {
public:
    static std::shared_ptr<UINavigationController_Orient> withRoot(
        const std::shared_ptr<platform::UIViewController>& root);

    // Not while the engine locks the screen's orientation.
    bool shouldAutorotate() override;
    // The top controller's orientations when it is the shell's ViewController,
    // else portrait only.
    unsigned long supportedInterfaceOrientations() override;
};
