/*
 * Shows a system date picker and turns its closing into an answer posted to the main loop. Showing
 * presents this controller and puts it in a shared list that holds a strong reference. Done,
 * Cancel and silent dismissal all end in `takeDown`, where the `showing_` flag lets the first one
 * through and turns later ones away. The delegate is looked up when the posted task runs, not when
 * it is posted.
 */
#include "host/SLVUIDateTimePickerViewController.hpp"

#include <algorithm>

#include "host/QVCoreAlertManager.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace {

// The system keeps a shown picker alive, as it keeps a shown alert.
std::vector<std::shared_ptr<SLVUIDateTimePickerViewController>>& pickersOnScreen() {
    // Allocated once and not freed, so static destruction at exit does not destroy pickers still
    // listed.
    static auto* list = new std::vector<std::shared_ptr<SLVUIDateTimePickerViewController>>();
    return *list;
}

const char* kDateFormat = "yyyy/MM/dd HH:mm:ss";

}  // namespace

SLVUIDateTimePickerViewController::SLVUIDateTimePickerViewController()
    : picker_(std::make_shared<platform::UIDatePicker>()) {
    picker_->setDatePickerMode(platform::UIDatePickerModeDate);
}

void SLVUIDateTimePickerViewController::showFormRect(platform::CGRect rect,
                                                     const std::shared_ptr<SLVCoreAppFrame>& inView) {
    QV_ASSERT_MAIN_THREAD();
    if (showing_) return;
    auto self = std::static_pointer_cast<SLVUIDateTimePickerViewController>(shared_from_this());
    sourceRect_ = rect;
    sourceFrameID_ = inView ? inView->frameID() : "";
    view()->addSubview(picker_);
    // `presenter_` is set only when the presentation was accepted. Otherwise the picker still
    // counts as showing, and `takeDown` finds no presenter to dismiss from.
    if (auto presenter = QVCoreAlertManager::innermostPresenter(); presenter && presenter->presentViewController(self, true, nullptr))
        presenter_ = presenter;
    showing_ = true;
    pickersOnScreen().push_back(self);
}

bool SLVUIDateTimePickerViewController::takeDown() {
    if (!showing_) return false;
    // Cleared before the dismissal, so a call that comes back in through `cancel` during it gets
    // false and posts no second answer.
    showing_ = false;
    // The presenter may be gone or may be presenting another controller by now, which must not be
    // dismissed in this one's place.
    if (auto presenter = presenter_.lock())
        if (presenter->presentedViewController().get() == this) presenter->dismissViewControllerAnimated(true, nullptr);
    presenter_.reset();
    auto& list = pickersOnScreen();
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& p) { return p.get() == this; }),
               list.end());
    return true;
}

platform::Date SLVUIDateTimePickerViewController::chosenDate() const {
    if (picker_->datePickerMode() != platform::UIDatePickerModeCountDownTimer) return picker_->date();
    const auto calendar = platform::Calendar::device();
    auto today = calendar.componentsFromDate(platform::Date::now());
    // Whole minutes only: 5400 seconds give 90, so hour 1 and minute 30 of today, and 5459 seconds
    // give the same.
    const auto minutes = static_cast<int>(picker_->countDownDuration() / 60);
    today.hour = minutes / 60;
    today.minute = minutes % 60;
    today.second = 0;
    return calendar.dateFromComponents(today);
}

bool SLVUIDateTimePickerViewController::done() {
    QV_ASSERT_MAIN_THREAD();
    // Taken before `takeDown`, which drops the list's reference and could otherwise destroy this
    // object while `done` still needs it.
    auto self = std::static_pointer_cast<SLVUIDateTimePickerViewController>(shared_from_this());
    if (!takeDown()) return false;
    const platform::Date date = chosenDate();
    // The task holds `self` until the delegate has heard, and carries the date read now, so later
    // changes to the wheels do not alter the answer.
    platform::postToMain([self, date] {
        if (auto d = self->delegate_.lock()) d->didSelectDate(*self, date);
    });
    return true;
}

bool SLVUIDateTimePickerViewController::pickDate(platform::Date date) {
    // Tested before the wheels are turned, so a late answer leaves the date of a picker that is
    // not shown unchanged.
    if (!showing_) return false;
    picker_->userSelectDate(date);
    return done();
}

bool SLVUIDateTimePickerViewController::pickCountDownDuration(double seconds) {
    if (!showing_) return false;
    picker_->userSelectCountDownDuration(seconds);
    return done();
}

bool SLVUIDateTimePickerViewController::cancel() {
    QV_ASSERT_MAIN_THREAD();
    auto self = std::static_pointer_cast<SLVUIDateTimePickerViewController>(shared_from_this());
    if (!takeDown()) return false;
    platform::postToMain([self] {
        if (auto d = self->delegate_.lock()) d->didCancleSelect(*self);
    });
    return true;
}

void SLVUIDateTimePickerViewController::dismissSilently() {
    // Reset first and whether or not the picker is showing: an answer already posted but not yet
    // run then finds no delegate either.
    delegate_.reset();
    takeDown();
}

void SLVUIDateTimePickerViewController::presentationTakenAway() { cancel(); }

nlohmann::json SLVUIDateTimePickerViewController::describe() const {
    const auto calendar = platform::Calendar::device();
    auto text = [&](std::optional<platform::Date> d) -> nlohmann::json {
        if (!d) return nullptr;
        return calendar.format(*d, kDateFormat);
    };
    return {{"kind", "datePicker"},
            {"title", title},
            {"mode", static_cast<long long>(picker_->datePickerMode())},
            {"date", text(picker_->date())},
            {"minimumDate", text(picker_->minimumDate())},
            {"maximumDate", text(picker_->maximumDate())},
            {"countDownDuration", picker_->countDownDuration()},
            {"rect",
             {sourceRect_.origin.x, sourceRect_.origin.y, sourceRect_.size.width, sourceRect_.size.height}},
            {"frame", sourceFrameID_}};
}

std::vector<std::shared_ptr<SLVUIDateTimePickerViewController>> SLVUIDateTimePickerViewController::shownPickers() {
    return pickersOnScreen();
}

void SLVUIDateTimePickerViewController::dismissAllSilently() {
    // Iterates over a copy, because each dismissal erases its picker from the shared list. The
    // copy also keeps the pickers alive through the loop.
    auto list = pickersOnScreen();
    for (const auto& p : list) p->dismissSilently();
    pickersOnScreen().clear();
}
