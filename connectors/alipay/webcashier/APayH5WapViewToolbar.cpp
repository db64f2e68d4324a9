/*
 * Builds the web cashier's toolbar and passes its button taps on to two callbacks. initWithFrame
 * creates the background and both buttons; each tap handler calls shutDown or refresh, which runs
 * the block stored by setShutDown. Layout later adjusts only what depends on the bar's width or
 * height.
 */
#include "connectors/alipay/webcashier/APayH5WapViewToolbar.hpp"

namespace alipay {

namespace {

constexpr double kButtonSide = 22;
constexpr double kButtonTop = 11;
constexpr double kShutDownLeft = 20;
// Equals the button side plus the left margin, 22 + 20, so both buttons stand 20 from their edge:
// in a bar 320 wide the refresh button spans 278 to 300.
constexpr double kRefreshInset = 42;

platform::CGRect refreshFrame(double width) {
    return platform::CGRectMake(width - kRefreshInset, kButtonTop, kButtonSide, kButtonSide);
}

}  // namespace

std::shared_ptr<APayH5WapViewToolbar> APayH5WapViewToolbar::initWithFrame(platform::CGRect frame,
                                                                          const std::string& bundleName) {
    std::shared_ptr<APayH5WapViewToolbar> bar(new APayH5WapViewToolbar());
    bar->frame = frame;
    bar->backgroundColor = "";
    const platform::CGRect bounds = platform::CGRectMake(0, 0, frame.size.width, frame.size.height);

    bar->bgImageView_ = std::make_shared<platform::UIImageView>(bounds);
    bar->bgImageView_->image = imageNamed("bar", bundleName);
    bar->addSubview(bar->bgImageView_);

    // The bar owns the buttons and they own their handlers, so a strong hold here would form a
    // cycle and the bar would not be freed.
    std::weak_ptr<APayH5WapViewToolbar> weak = bar;
    bar->shutDownButton_ = std::make_shared<platform::UIButton>(
        platform::CGRectMake(kShutDownLeft, kButtonTop, kButtonSide, kButtonSide));
    bar->shutDownButton_->setBackgroundImage(imageNamed("shutdown", bundleName), platform::UIControlStateNormal);
    bar->shutDownButton_->setBackgroundImage(imageNamed("shutdown_click", bundleName),
                                             platform::UIControlStateHighlighted);
    bar->shutDownButton_->addTarget(
        [weak](platform::UIButton&) {
            if (auto self = weak.lock()) self->shutDown();
        },
        platform::UIControlEventTouchUpInside);
    bar->addSubview(bar->shutDownButton_);

    bar->refreshButton_ = std::make_shared<platform::UIButton>(refreshFrame(frame.size.width));
    bar->refreshButton_->setBackgroundImage(imageNamed("refresh", bundleName), platform::UIControlStateNormal);
    bar->refreshButton_->setBackgroundImage(imageNamed("refresh_click", bundleName),
                                            platform::UIControlStateHighlighted);
    bar->refreshButton_->addTarget(
        [weak](platform::UIButton&) {
            if (auto self = weak.lock()) self->refresh();
        },
        platform::UIControlEventTouchUpInside);
    bar->addSubview(bar->refreshButton_);
    return bar;
}

void APayH5WapViewToolbar::setShutDown(Block shutDown, Block refresh) {
    // Both blocks are replaced together. An empty one, as before the first call, makes its button
    // do nothing.
    shutDownBlock_ = std::move(shutDown);
    refreshBlock_ = std::move(refresh);
}

void APayH5WapViewToolbar::shutDown() {
    if (shutDownBlock_) shutDownBlock_();
}

void APayH5WapViewToolbar::refresh() {
    if (refreshBlock_) refreshBlock_();
}

std::shared_ptr<platform::UIImage> APayH5WapViewToolbar::imageNamed(const std::string& name,
                                                                    const std::string& bundleName) {
    return platform::UIImage::imageNamed(bundleName + "/" + name);
}

void APayH5WapViewToolbar::layoutSubviews() {
    // Relies on initWithFrame having made both views, as neither is checked for null. The close
    // button is left out because its place is fixed from the left edge.
    bgImageView_->frame = platform::CGRectMake(0, 0, frame.size.width, frame.size.height);
    refreshButton_->frame = refreshFrame(frame.size.width);
}

}  // namespace alipay
