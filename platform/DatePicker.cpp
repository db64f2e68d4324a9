/*
 * Keeps a shown date inside optional bounds and a count-down length in whole minutes. Each setter
 * of a date or bound stores its value and then runs clampDate, which asks the two effective-bound
 * getters what applies. The userSelect methods go through the same setters and then call
 * onValueChanged, which the setters themselves leave alone.
 */
#include "platform/DatePicker.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
constexpr double kMaxCountDown = 23 * 3600 + 59 * 60;
}

void UIDatePicker::setDatePickerMode(long long mode) {
    mode_ = mode >= UIDatePickerModeTime && mode <= UIDatePickerModeCountDownTimer ? static_cast<UIDatePickerMode>(mode)
                                                                                   : UIDatePickerModeDateAndTime;
}

std::optional<Date> UIDatePicker::effectiveMinimum() const {
    // With minimum 200 and maximum 100 both getters give none and clampDate changes nothing;
    // raising the maximum to 300 brings both back.
    if (minimum_ && maximum_ && *minimum_ > *maximum_) return std::nullopt;
    return minimum_;
}

std::optional<Date> UIDatePicker::effectiveMaximum() const {
    if (minimum_ && maximum_ && *minimum_ > *maximum_) return std::nullopt;
    return maximum_;
}

void UIDatePicker::setMinimumDate(std::optional<Date> date) {
    if (date && std::isnan(date->secondsSince1970)) date.reset();
    minimum_ = date;
    clampDate();
}

void UIDatePicker::setMaximumDate(std::optional<Date> date) {
    if (date && std::isnan(date->secondsSince1970)) date.reset();
    maximum_ = date;
    clampDate();
}

void UIDatePicker::clampDate() {
    if (auto lo = effectiveMinimum(); lo && date_ < *lo) date_ = *lo;
    if (auto hi = effectiveMaximum(); hi && date_ > *hi) date_ = *hi;
}

void UIDatePicker::setDate(Date date, bool /*animated*/) {
    if (std::isnan(date.secondsSince1970)) return;
    date_ = date;
    clampDate();
}

void UIDatePicker::setCountDownDuration(double seconds) {
    // NaN has to go first, since std::clamp would pass it through. Then 119 becomes 60, and 90000
    // is cut to 86340.
    if (std::isnan(seconds)) seconds = 0;
    seconds = std::clamp(seconds, 0.0, kMaxCountDown);
    countDown_ = std::floor(seconds / 60) * 60;
}

void UIDatePicker::userSelectDate(Date date) {
    setDate(date);
    if (onValueChanged) onValueChanged();
}

void UIDatePicker::userSelectCountDownDuration(double seconds) {
    setCountDownDuration(seconds);
    if (onValueChanged) onValueChanged();
}

}  // namespace platform
