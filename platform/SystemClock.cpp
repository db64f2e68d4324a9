/*
 * Gives the time from one of three sources: the wall clock, a fixed set time, or a set time that
 * runs on with the main loop. The shared, mutex-guarded state selects the source, and the setters
 * change it. Local fields are worked out from those seconds through Calendar, with weekday and
 * daylight saving derived here.
 */
#include "platform/SystemClock.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"

namespace platform {

namespace {

struct SetTime {
    std::mutex mutex;
    // Empty means real time; the anchor below counts only while this is set.
    std::optional<double> seconds;
    // The main loop's virtual time when a following clock was set.
    std::optional<std::int64_t> loopAnchorMs;
};

SetTime& setTime() {
    static SetTime* state = new SetTime();  // lives as long as the process
    return *state;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t clockDaysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. 1970-01-01 becomes day 306 of year 1969, and the result is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

double SystemClock::secondsSince1970() {
    auto& state = setTime();
    std::optional<double> seconds;
    std::optional<std::int64_t> anchor;
    {
        // Both fields are copied under one lock so that they belong together; the main loop is
        // asked after it is released.
        std::lock_guard lock(state.mutex);
        seconds = state.seconds;
        anchor = state.loopAnchorMs;
    }
    if (seconds && anchor) {
        // Set to 1000 at loop time 5000 ms, the clock reads 1002.5 at 7500 ms. A loop time before
        // the anchor counts as no time run.
        const std::int64_t ran = std::max<std::int64_t>(MainLoop::shared().now() - *anchor, 0);
        return *seconds + static_cast<double>(ran) / 1000.0;
    }
    if (seconds) return *seconds;
    return Date::now().secondsSince1970;
}

LocalTime SystemClock::localTime() { return localTimeAt(secondsSince1970()); }

LocalTime SystemClock::localTimeAt(double seconds) {
    return localTimeAt(seconds, Device::currentDevice().profile().timeZone);
}

LocalTime SystemClock::localTimeAt(double seconds, const std::string& timeZone) {
    const Calendar calendar(timeZone);
    const Date date{seconds};
    const DateComponents c = calendar.componentsFromDate(date);
    LocalTime local;
    local.year = c.year;
    local.month = c.month;
    local.day = c.day;
    local.hour = c.hour;
    local.minute = c.minute;
    local.second = c.second;
    local.utcOffset = calendar.offsetAt(date);
    constexpr double kDay = 86400;
    const int january = calendar.offsetAt(Date{static_cast<double>(clockDaysFromCivil(c.year, 1, 1)) * kDay});
    const int july = calendar.offsetAt(Date{static_cast<double>(clockDaysFromCivil(c.year, 7, 1)) * kDay});
    // Taking the lower offset works in both hemispheres; a zone with equal offsets in January and
    // July has that one as its standard.
    local.daylightSaving = local.utcOffset > std::min(january, july);
    // 1970-01-01 was a Thursday (weekday 5).
    const std::int64_t days = clockDaysFromCivil(c.year, c.month, c.day);
    // The second modulo keeps days before 1970 in range: day -5 gives -1, then 6, so weekday 7.
    local.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7) + 1;
    return local;
}

void SystemClock::setSecondsSince1970(double seconds) {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    state.seconds = seconds;
    state.loopAnchorMs.reset();
}

void SystemClock::setSecondsSince1970FollowingMainLoop(double seconds) {
    auto& state = setTime();
    const std::int64_t loopNow = MainLoop::shared().now();
    std::lock_guard lock(state.mutex);
    state.seconds = seconds;
    state.loopAnchorMs = loopNow;
}

void SystemClock::advance(double seconds) {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    // The anchor stays, so a following clock keeps running from the moved time. With no time set,
    // the clock stops at the wall time plus `seconds`.
    state.seconds = (state.seconds ? *state.seconds : Date::now().secondsSince1970) + seconds;
}

void SystemClock::useRealTime() {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    state.seconds.reset();
    state.loopAnchorMs.reset();
}

bool SystemClock::isSet() {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    return state.seconds.has_value();
}

}  // namespace platform
