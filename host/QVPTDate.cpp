/*
 * Builds dates through the device calendar, limiting each field before it is narrowed to int.
 */
#include "host/QVPTDate.hpp"

#include <algorithm>

namespace {
// Without the limit a month of 4294967298 would wrap to 2; it becomes 100000 instead, which the
// calendar can still see is out of range.
int field(long long value) { return static_cast<int>(std::clamp<long long>(value, -100000, 100000)); }
}  // namespace

platform::Date QVPTDate::dateWithYear(long long year, long long month, long long day) {
    return platform::Calendar::device().dateFromComponents({field(year), field(month), field(day), 0, 0, 0});
}

platform::Date QVPTDate::dateWithHour(long long hour, long long minute, long long sencond) {
    const auto calendar = platform::Calendar::device();
    auto today = calendar.componentsFromDate(platform::Date::now());
    today.hour = field(hour);
    today.minute = field(minute);
    today.second = field(sencond);
    return calendar.dateFromComponents(today);
}
