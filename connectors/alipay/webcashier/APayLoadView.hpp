#pragma once
// The loading indicator shown while the connector waits on its gateway, and
// the base views that keep it centred on the key window or turned with the
// status bar.
#include <memory>

#include "platform/Controls.hpp"
#include "platform/NotificationCenter.hpp"

namespace alipay {

// Follows the status-bar orientation: from system version 8 it stays centred
// on the key window, before that it turns with the status bar.
class APayAutoRotateView : public platform::UIView {
public:
    static std::shared_ptr<APayAutoRotateView> initWithFrame(platform::CGRect frame);
    ~APayAutoRotateView() override;

    bool enableAutoRotate() const { return enableAutoRotate_; }
    void enableAutoRotate(bool enable) { enableAutoRotate_ = enable; }
    void layoutSubviews() override;
    void doAutoRotateView();
    void doOrientationChanged();
    virtual void doAutoRotateChanged() {}
    // The superview's frame with its sides ordered for `orientation`.
    platform::CGRect getMainViewRect(long long orientation) const;

protected:
    APayAutoRotateView() = default;
    // Starts observing; called once the view is owned.
    void attach();

private:
    bool enableAutoRotate_ = true;
    std::optional<platform::NotificationCenter::Token> observer_;
};

class APayLoadView : public APayAutoRotateView {
public:
    // The tags of the indicator and of its mask, as a look at the window shows them.
    static constexpr const char* kTag = "alipayLoading";
    static constexpr const char* kMaskTag = "alipayLoadingMask";

    static std::shared_ptr<APayLoadView> init();
    static std::shared_ptr<APayLoadView> initWithFrame(platform::CGRect frame);
    void setup();
    void layoutSubviews() override;

    std::shared_ptr<platform::UIActivityIndicatorView> indicator() const { return indicator_; }
    std::shared_ptr<platform::UILabel> label() const { return label_; }

    // Shows the indicator and a touch-absorbing mask on the key window
    // (once, however often it is asked) / takes both away. Any thread; the
    // work runs on the main queue.
    static void showLoading();
    static void dismissLoading();
    // What `showLoading` put up (nullptr when nothing is shown or kept).
    static std::shared_ptr<APayLoadView> shownLoadingView();
    static std::shared_ptr<platform::UIView> shownMaskView();

private:
    APayLoadView() = default;
    std::shared_ptr<platform::UIActivityIndicatorView> indicator_;
    std::shared_ptr<platform::UILabel> label_;
};

// Turns with the status-bar orientation, always.
class APayAutoRotateImageView : public platform::UIImageView {
public:
    static std::shared_ptr<APayAutoRotateImageView> initWithFrame(platform::CGRect frame);
    ~APayAutoRotateImageView() override;
    void layoutSubviews() override;
    void doAutoRotateView();
    void doOrientationChanged();
    virtual void doAutoRotateChanged() {}

private:
    APayAutoRotateImageView() = default;
    std::optional<platform::NotificationCenter::Token> observer_;
};

// The loading pair on the current window: the objects stay associated with
// the window, are added again on every show and only leave the screen on
// dismissal.
class UIViewAPEX {
public:
    static void showLoading();
    static void dismissLoading();
    // The pair associated with `window` (nullptr when none).
    static std::shared_ptr<APayLoadView> loadingViewOf(const std::shared_ptr<platform::UIWindow>& window);
    static std::shared_ptr<platform::UIView> maskViewOf(const std::shared_ptr<platform::UIWindow>& window);
};

}  // namespace alipay
