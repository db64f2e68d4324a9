#include "host/QVCoreAlertManager.hpp"

#include <memory>

#include "platform/Alerts.hpp"
#include "platform/UIApplication.hpp"

QVCoreAlertManager& QVCoreAlertManager::sharedManager() {
    static auto* m = new QVCoreAlertManager();
    return *m;
}

bool QVCoreAlertManager::showAlertWithTitle(const std::string& title, const std::string& content,
                                            const std::vector<std::string>& buttons, ClickBlock clickBlock) {
    auto window = platform::UIApplication::shared().keyWindow();
    auto presenter = window ? window->rootViewController() : nullptr;
    if (!presenter) return false;
    while (auto next = presenter->presentedViewController()) presenter = next;
    auto alert = platform::UIAlertController::alertControllerWithTitle(title, content, platform::UIAlertControllerStyleAlert);
    auto block = std::make_shared<ClickBlock>(std::move(clickBlock));
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        alert->addAction(platform::UIAlertAction::actionWithTitle(
            buttons[i], platform::UIAlertActionStyleDefault, [block, i](const auto&) {
                if (*block) (*block)(static_cast<long long>(i));
            }));
    }
    presenter->presentViewController(alert);
    return true;
}
