#pragma once
// The host's alert presenter: shows a system alert with a title, a text and
// buttons over the key window and hands the tapped button's index to a block.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class UIAlertController;
class UIViewController;
}

class QVCoreAlertManager {
public:
    static QVCoreAlertManager& sharedManager();
    using ClickBlock = std::function<void(long long index)>;
    // The block runs on the main queue after the alert is gone, once, when a
    // button is tapped. Answers the alert shown, or null when nothing could
    // be shown: no key window, or a presenter that cannot take another
    // controller.
    std::shared_ptr<platform::UIAlertController> showAlertWithTitle(const std::string& title, const std::string& content,
                            const std::vector<std::string>& buttons, ClickBlock clickBlock);

    // The controller new alerts and pickers are presented from: the key
    // window's root controller followed down its presented controllers
    // (bounded, so a cycle cannot hang); null without a key window or root.
    static std::shared_ptr<platform::UIViewController> innermostPresenter();
};
