// Time-zone names come from device settings and pages: any text is read as
// a zone (unknown ones as UTC, database names never outside the zone
// database), and a calendar in it gives fields in range for any date.
// Input: the zone name, a newline, then a date in seconds since 1970.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Calendar.hpp"

namespace fuzz_time_zone_names {

namespace {

// Dates are clamped to years 1...9999 give or take the zone's offset.
void checkFields(const platform::DateComponents& c) {
    if (c.year < 0 || c.year > 10000 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > platform::Calendar::daysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
        c.minute > 59 || c.second < 0 || c.second > 60)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string name = input.substr(0, newline);
    double seconds = 0;
    if (newline != std::string::npos) seconds = std::strtod(input.c_str() + newline + 1, nullptr);
    if (!std::isfinite(seconds)) seconds = 0;

    const platform::Calendar calendar(name);
    for (const double at : {seconds, 0.0, -62135596800.0, 253402300799.0, 1.7e9}) {
        const platform::Date date{at};
        const auto fields = calendar.componentsFromDate(date);
        checkFields(fields);
        (void)calendar.offsetAt(date);
        (void)calendar.format(date, "yyyy-MM-dd HH:mm:ss");
        const auto back = calendar.dateFromComponents(fields);
        checkFields(calendar.componentsFromDate(back));
    }
    return 0;
}

}  // namespace fuzz_time_zone_names
