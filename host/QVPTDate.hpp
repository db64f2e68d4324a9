#pragma once
// Dates the host builds from calendar fields, in the device's time zone and
// the Gregorian calendar. Fields out of range are clamped (month 1...12, day
// within the month, year 1...9999, hour 0...23, minute and second 0...59).
#include "platform/Calendar.hpp"

class QVPTDate {
public:
    // Midnight starting that day.
    static platform::Date dateWithYear(long long year, long long month, long long day);
    // That time of the current day.
    static platform::Date dateWithHour(long long hour, long long minute, long long sencond);
};
