#pragma once
// The host's own alert controller: a title, a text and a row of buttons,
// placed at the centre, the top or the bottom of the screen. It tells its
// delegate which button was tapped and stays presented until its presenter
// dismisses it.
#include <memory>
#include <string>
#include <vector>

#include "platform/Views.hpp"

class H5CoreAlertViewController;

// Placement of the alert on the screen.
enum H5CoreAlertVerticalAlign : long long {
    H5CoreAlertVerticalAlignCenter = 0,
    H5CoreAlertVerticalAlignTop = 1,
    H5CoreAlertVerticalAlignBottom = 2,
};

class H5CoreAlertViewControllerDelegate {
public:
    virtual ~H5CoreAlertViewControllerDelegate() = default;
    virtual void alertViewController(H5CoreAlertViewController& controller, long long buttonIndex) {}
};

class H5CoreAlertViewController : public platform::UIViewController {
public:
    static std::shared_ptr<H5CoreAlertViewController> initWithTitle(std::string title, std::string content,
                                                                    std::vector<std::string> buttons,
                                                                    long long verticalAlign);
    const std::string& title() const { return title_; }
    const std::string& content() const { return content_; }
    const std::vector<std::string>& buttons() const { return buttons_; }
    long long verticalAlign() const { return verticalAlign_; }

    // Not retained.
    std::weak_ptr<H5CoreAlertViewControllerDelegate> delegate;

    // Test driver: the innermost host alert controller presented from the
    // key window, and a tap on one of its buttons (the delegate hears of it
    // on the main queue). False when nothing was tapped.
    static std::shared_ptr<H5CoreAlertViewController> presented();
    bool tapButtonAtIndex(long long index);
    bool tapButton(const std::string& title);

private:
    std::string title_;
    std::string content_;
    std::vector<std::string> buttons_;
    long long verticalAlign_ = H5CoreAlertVerticalAlignCenter;
};
