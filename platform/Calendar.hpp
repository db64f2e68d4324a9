#pragma once
// Dates and the Gregorian calendar (ISO 8601 rules, proleptic before 1582)
// in one time zone. A time zone is named as the device settings name it:
// "UTC", "GMT", a fixed offset ("GMT+8", "UTC-05:30", "+0800"), or a name of
// the system's zone database ("Asia/Shanghai"). Names that are none of these
// read as UTC. Safe to use from any thread.
#include <compare>
#include <memory>
#include <string>

namespace platform {

// A point in time: seconds since 1970-01-01 00:00:00 UTC.
struct Date {
    double secondsSince1970 = 0;
    auto operator<=>(const Date&) const = default;
    // The wall clock.
    static Date now();
};

struct DateComponents {
    int year = 1;
    int month = 1;  // 1...12
    int day = 1;    // 1...days in the month
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const DateComponents&) const = default;
};

class Calendar {
public:
    explicit Calendar(const std::string& timeZone);
    // The calendar in the device's time zone (platform/Device.hpp).
    static Calendar device();

    // Fields out of range are clamped first: year 1...9999, month 1...12, day
    // 1...days of that month, hour 0...23, minute and second 0...59. A local
    // time that a clock change skips or repeats reads with one of the offsets
    // around the change.
    Date dateFromComponents(DateComponents components) const;
    DateComponents componentsFromDate(Date date) const;
    // Clamps as dateFromComponents does.
    static DateComponents clamped(DateComponents components);

    // Formats with the fixed (POSIX) locale: "yyyy", "MM", "dd", "HH", "mm"
    // and "ss" are replaced by zero-padded fields; other characters stay.
    std::string format(Date date, const std::string& pattern) const;

    // Seconds east of UTC in force at `date`.
    int offsetAt(Date date) const;
    const std::string& timeZoneName() const { return name_; }

    static bool isLeapYear(int year);
    static int daysInMonth(int year, int month);

    struct Zone;

private:
    std::string name_;
    std::shared_ptr<const Zone> zone_;
};

}  // namespace platform
