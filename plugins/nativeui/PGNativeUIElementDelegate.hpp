#pragma once
// The delegate the native UI plugin gives the host elements it shows (date
// and time pickers, the waiting view, the image preview). It holds the plugin
// weakly: an element that outlives the plugin answers nobody.
#include <memory>

#include "host/PGNativeImageSliderView.hpp"
#include "host/SLVUIDateTimePickerViewController.hpp"
#include "host/SLVUIWaitingView.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"

struct PGNativeUI::ElementDelegate : SLVUIDateTimePickerViewControllerDelegate,
                                     SLVUIWaitingViewDelegate,
                                     PGNativeImageSliderViewDelegate {
    explicit ElementDelegate(std::weak_ptr<PGNativeUI> owner) : plugin(std::move(owner)) {}

    void didSelectDate(SLVUIDateTimePickerViewController& picker, platform::Date date) override {
        if (auto p = plugin.lock()) p->answerDatePick(picker, date);
    }
    void didCancleSelect(SLVUIDateTimePickerViewController& picker) override {
        if (auto p = plugin.lock()) p->answerDatePick(picker, std::nullopt);
    }
    void hudWasHidden(SLVUIWaitingView* view) override {
        if (auto p = plugin.lock()) p->hudWasHidden(view);
    }
    void longPressForIndex(PGNativeImageSliderView& slider, long long index, const std::string& url,
                           const std::string& path) override {
        if (auto p = plugin.lock()) p->previewLongPress(slider, index, url, path);
    }
    void imageSliderViewDidExit(PGNativeImageSliderView& slider) override {
        if (auto p = plugin.lock()) p->previewDidExit(slider);
    }

    std::weak_ptr<PGNativeUI> plugin;
};
