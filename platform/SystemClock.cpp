#include "platform/SystemClock.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Device.hpp"

namespace platform {

namespace {

struct SetTime {
    std::mutex mutex;
    std::optional<double> seconds;
};

SetTime& setTime() {
    static SetTime* state = new SetTime();  // lives as long as the process
    return *state;
}

}  // namespace

double SystemClock::secondsSince1970() {
    auto& state = setTime();
    {
        std::lock_guard lock(state.mutex);
        if (state.seconds) return *state.seconds;
    }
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
    // 1970-01-01 was a Thursday (weekday 5).
    const auto days = static_cast<std::int64_t>(std::floor((std::floor(seconds) + local.utcOffset) / 86400.0));
    local.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7) + 1;
    return local;
}

void SystemClock::setSecondsSince1970(double seconds) {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    state.seconds = seconds;
}

void SystemClock::advance(double seconds) {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    state.seconds = (state.seconds ? *state.seconds : Date::now().secondsSince1970) + seconds;
}

void SystemClock::useRealTime() {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    state.seconds.reset();
}

bool SystemClock::isSet() {
    auto& state = setTime();
    std::lock_guard lock(state.mutex);
    return state.seconds.has_value();
}

}  // namespace platform
