#pragma once
// The host's date and time picker: a controller around the system date
// picker, shown from a rectangle of a page frame (the popover's anchor on
// pads), with Done and Cancel. The user's choice goes to the pick delegate on
// the main queue after the picker has gone away; each shown picker answers
// once. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/DatePicker.hpp"
#include "platform/Views.hpp"

class SLVCoreAppFrame;
class SLVUIDateTimePickerViewController;

class SLVUIDateTimePickerViewControllerDelegate {
public:
    virtual ~SLVUIDateTimePickerViewControllerDelegate() = default;
    virtual void didSelectDate(SLVUIDateTimePickerViewController& picker, platform::Date date) = 0;
    virtual void didCancleSelect(SLVUIDateTimePickerViewController& picker) = 0;
};

class SLVUIDateTimePickerViewController : public platform::UIViewController {
public:
    SLVUIDateTimePickerViewController();

    // Not retained.
    void setPickDelegate(std::weak_ptr<SLVUIDateTimePickerViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    void setTitle(const std::string& text) { title = text; }
    void setMinimumDate(platform::Date date) { picker_->setMinimumDate(date); }
    void setMaximumDate(platform::Date date) { picker_->setMaximumDate(date); }
    void setDate(platform::Date date) { picker_->setDate(date); }
    // The system date picker's modes: 0 time, 1 date, 3 count-down.
    void setDatePickerMode(long long mode) { picker_->setDatePickerMode(mode); }
    void setCountDownDuration(double seconds) { picker_->setCountDownDuration(seconds); }
    const std::shared_ptr<platform::UIDatePicker>& datePicker() const { return picker_; }

    // Shows the picker over the key window's controllers, anchored at `rect`
    // in the coordinates of `inView` (the page frame; may be null). A picker
    // already shown stays where it is.
    void showFormRect(platform::CGRect rect, const std::shared_ptr<SLVCoreAppFrame>& inView);
    bool isShowing() const { return showing_; }
    platform::CGRect sourceRect() const { return sourceRect_; }
    const std::string& sourceFrameID() const { return sourceFrameID_; }

    // The user's answers: Done with what the wheels show, Done after turning
    // them to `date` (or, in count-down mode, to a duration), Cancel. The
    // picker goes away, then the delegate hears on the main queue. False when
    // the picker is not shown (so at most one answer per picker).
    bool done();
    bool pickDate(platform::Date date);
    bool pickCountDownDuration(double seconds);
    bool cancel();
    // The date Done reports: the wheel's date, or in count-down mode the
    // current day at the hours and minutes of the duration.
    platform::Date chosenDate() const;

    // Takes the picker away without an answer.
    void dismissSilently();
    // Taken off screen with a controller below it: the picker answers its
    // cancel, as if the user had cancelled it.
    void presentationTakenAway() override;

    // What is shown: {"kind": "datePicker", "title", "mode", "date",
    // "minimumDate", "maximumDate", "countDownDuration", "rect", "frame"},
    // dates as "yyyy/MM/dd HH:mm:ss" in the device's time zone.
    nlohmann::json describe() const;

    // Pickers on screen, the latest last.
    static std::vector<std::shared_ptr<SLVUIDateTimePickerViewController>> shownPickers();
    // Takes every picker away without an answer (tests).
    static void dismissAllSilently();

private:
    // Ends the showing; true when it was shown.
    bool takeDown();

    std::shared_ptr<platform::UIDatePicker> picker_;
    std::weak_ptr<SLVUIDateTimePickerViewControllerDelegate> delegate_;
    std::weak_ptr<platform::UIViewController> presenter_;
    bool showing_ = false;
    platform::CGRect sourceRect_;
    std::string sourceFrameID_;
};
