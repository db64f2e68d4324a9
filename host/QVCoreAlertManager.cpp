#include "host/QVCoreAlertManager.hpp"

#include <memory>

#include "platform/Alerts.hpp"
#include "platform/UIApplication.hpp"

QVCoreAlertManager& QVCoreAlertManager::sharedManager() {
    static auto* m = new QVCoreAlertManager();
    return *m;
}

std::shared_ptr<platform::UIViewController> QVCoreAlertManager::innermostPresenter() {
    auto window = platform::UIApplication::shared().keyWindow();
    // Alerts go on the controller that presents nothing, not inside a
    // navigation controller's stack.
    return platform::innermostPresented(window ? window->rootViewController() : nullptr);
}

std::shared_ptr<platform::UIAlertController> QVCoreAlertManager::showAlertWithTitle(
    const std::string& title, const std::string& content, const std::vector<std::string>& buttons,
    ClickBlock clickBlock) {
    auto presenter = innermostPresenter();
    if (!presenter) return nullptr;
    auto alert = platform::UIAlertController::alertControllerWithTitle(title, content, platform::UIAlertControllerStyleAlert);
    auto block = std::make_shared<ClickBlock>(std::move(clickBlock));
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        alert->addAction(platform::UIAlertAction::actionWithTitle(
            buttons[i], platform::UIAlertActionStyleDefault, [block, i](const auto&) {
                if (*block) (*block)(static_cast<long long>(i));
            }));
    }
    // Never in place of what the presenter shows already (the walk to the
    // innermost presenter is bounded): that one would be lost unanswered.
    if (!presenter->presentViewController(alert, false, nullptr)) return nullptr;
    return alert;
}
