#pragma once
// The web cashier's bottom toolbar: a background image, a close button on
// the left and a refresh button on the right.
#include <functional>
#include <memory>
#include <string>

#include "platform/Controls.hpp"

namespace alipay {

class APayH5WapViewToolbar : public platform::UIView {
public:
    using Block = std::function<void()>;

    // Images come from `bundleName` ("<bundle>/<image>").
    static std::shared_ptr<APayH5WapViewToolbar> initWithFrame(platform::CGRect frame, const std::string& bundleName);

    void setShutDown(Block shutDown, Block refresh);
    void shutDown();
    void refresh();
    static std::shared_ptr<platform::UIImage> imageNamed(const std::string& name, const std::string& bundleName);
    void layoutSubviews() override;

    std::shared_ptr<platform::UIImageView> bgImageView() const { return bgImageView_; }
    std::shared_ptr<platform::UIButton> refreshButton() const { return refreshButton_; }
    std::shared_ptr<platform::UIButton> shutDownButton() const { return shutDownButton_; }

private:
    APayH5WapViewToolbar() = default;
    Block shutDownBlock_;
    Block refreshBlock_;
    std::shared_ptr<platform::UIImageView> bgImageView_;
    std::shared_ptr<platform::UIButton> refreshButton_;
    std::shared_ptr<platform::UIButton> shutDownButton_;
};

}  // namespace alipay
