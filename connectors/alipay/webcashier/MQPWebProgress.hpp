#pragma once
// The web cashier's page-load progress bar: a thin bar that creeps towards
// about 90% while a page loads and fills, then fades, when it has loaded.
#include <memory>

#include "platform/MainLoop.hpp"
#include "platform/Views.hpp"

namespace alipay {

class MQPWebProgress : public platform::UIView {
public:
    static std::shared_ptr<MQPWebProgress> initWithFrame(platform::CGRect frame);
    ~MQPWebProgress() override;

    float progress() const { return progress_; }
    std::shared_ptr<platform::UIView> progressBarView() const { return progressBarView_; }
    bool hasTimer() const { return timer_ != 0; }

    void configureViews();
    void setProgress(float value) { setProgress(value, false); }
    void setProgress(float value, bool animated);
    // From 0.001, creeping every 0.02 seconds.
    void startProgress();
    // Fills, then fades out.
    void stopProgress();
    void handleTimer();
    void clearTimer();

private:
    MQPWebProgress() = default;
    float progress_ = 0;
    std::shared_ptr<platform::UIView> progressBarView_;
    platform::TimerId timer_ = 0;
};

}  // namespace alipay
