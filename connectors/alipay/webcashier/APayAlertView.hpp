#pragma once
// The connector's alert: an alert controller hosted by a clear controller on
// the key window, or a legacy alert view on systems without alert
// controllers. The delegate hears of each dismissal once, on the main queue;
// the application resigning active dismisses the alert with its cancel index.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Alerts.hpp"
#include "platform/NotificationCenter.hpp"

namespace alipay {

class APayAlertView;

class APayAlertViewDelegate {
public:
    virtual ~APayAlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(APayAlertView& alertView, long long buttonIndex) = 0;
};

class APayAlertView : public platform::Object,
                      public platform::UIAlertViewDelegate,
                      public platform::UIPresentationOwner {
public:
    // An empty wrapper: no alert until one is made by the titled form.
    static std::shared_ptr<APayAlertView> init();
    static std::shared_ptr<APayAlertView> initWithTitle(const std::string& title, const std::string& message,
                                                        std::weak_ptr<APayAlertViewDelegate> delegate,
                                                        std::optional<std::string> cancelButtonTitle,
                                                        const std::vector<std::string>& otherButtonTitles = {});
    ~APayAlertView() override;

    // Adds a button (style 0 default, 1 cancel). The button's index with an
    // alert controller; -1 for a missing title or on the legacy alert (which
    // numbers its own buttons).
    long long actionWithTitle(const std::optional<std::string>& title, long long style);
    void show();
    void dismissWithClickedButtonIndex(long long buttonIndex, bool animated);
    // A button was chosen (an action's handler or the legacy alert's tap).
    void alertViewClickedButtonAtIndex(long long buttonIndex);
    void applicationEnterBackground();
    long long cancelButtonIndex() const;

    std::weak_ptr<APayAlertViewDelegate> delegate;
    long long totalIndex() const { return totalIndex_; }
    std::shared_ptr<platform::UIAlertController> alertContrller() const { return alertController_; }
    std::shared_ptr<platform::UIAlertView> alertView() const { return alertView_; }
    std::shared_ptr<platform::UIViewController> bottomContrller() const { return bottomController_; }

    // The legacy alert's delegate call.
    void clickedButtonAtIndex(platform::UIAlertView& alertView, long long buttonIndex) override;
    // The alert controller was taken off screen with a controller below it:
    // the delegate hears button 0, as when the application resigns active.
    void presentationTakenAway(platform::UIViewController& controller) override;

private:
    APayAlertView() = default;
    void internal_init();
    void stopObserving();
    void tellDelegate(long long buttonIndex);

    long long totalIndex_ = 0;
    long long cancelButtonIndex_ = -1;
    std::shared_ptr<platform::UIAlertView> alertView_;
    std::shared_ptr<platform::UIAlertController> alertController_;
    std::shared_ptr<platform::UIViewController> bottomController_;
    std::optional<platform::NotificationCenter::Token> resignObserver_;
};

}  // namespace alipay
