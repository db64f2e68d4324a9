#pragma once
// The date picker: a mode, optional bounds, the date shown and, in the
// count-down mode, a duration. Main thread only.
#include <functional>
#include <optional>

#include "platform/Calendar.hpp"
#include "platform/Views.hpp"

namespace platform {

enum UIDatePickerMode : long long {
    UIDatePickerModeTime = 0,
    UIDatePickerModeDate = 1,
    UIDatePickerModeDateAndTime = 2,
    UIDatePickerModeCountDownTimer = 3,
};

class UIDatePicker : public UIView {
public:
    using UIView::UIView;

    // A mode outside the four reads as date and time.
    UIDatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(long long mode);

    // Bounds; the shown date is kept inside them. Bounds that contradict each
    // other (minimum after maximum) are ignored until one of them changes.
    std::optional<Date> minimumDate() const { return minimum_; }
    std::optional<Date> maximumDate() const { return maximum_; }
    void setMinimumDate(std::optional<Date> date);
    void setMaximumDate(std::optional<Date> date);
    // The lower and upper bound in force (none while they contradict).
    std::optional<Date> effectiveMinimum() const;
    std::optional<Date> effectiveMaximum() const;

    // The date shown (now, at creation), clamped into the bounds.
    Date date() const { return date_; }
    void setDate(Date date, bool animated = false);

    // Count-down mode: seconds, whole minutes from 0 to 23 h 59 min (a value
    // outside is clamped, NaN reads as 0).
    double countDownDuration() const { return countDown_; }
    void setCountDownDuration(double seconds);

    // The user turns the wheels to a date (clamped as above); the value
    // change is reported to `onValueChanged`.
    void userSelectDate(Date date);
    void userSelectCountDownDuration(double seconds);
    std::function<void()> onValueChanged;

private:
    void clampDate();
    UIDatePickerMode mode_ = UIDatePickerModeDateAndTime;
    std::optional<Date> minimum_;
    std::optional<Date> maximum_;
    Date date_ = Date::now();
    double countDown_ = 0;
};

}  // namespace platform
