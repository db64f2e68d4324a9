#pragma once
// The system's wall clock: seconds since 1970 and the local calendar fields
// in the device's time zone (the profile's `timeZone`, platform/Device.hpp).
// Real time by default; a test sets the time, moves it on and goes back to
// real time. Local fields come from the zone database through Calendar; the
// process's own time zone (TZ) is never read or changed. Any thread.
#include <string>

#include "platform/Calendar.hpp"

namespace platform {

struct LocalTime {
    int year = 1970;
    int month = 1;    // 1...12
    int day = 1;      // 1...31
    int hour = 0;     // 0...23
    int minute = 0;
    int second = 0;
    int weekday = 5;  // 1 Sunday ... 7 Saturday
    int utcOffset = 0;  // seconds east of UTC in force
    // Daylight-saving time in force: the offset is above the zone's standard
    // one (the lower of the year's January and July offsets).
    bool daylightSaving = false;
    bool operator==(const LocalTime&) const = default;
};

class SystemClock {
public:
    // The set time, else the wall clock.
    static double secondsSince1970();
    static Date now() { return Date{secondsSince1970()}; }

    // Local fields of now, or of a given time, in the device's time zone.
    static LocalTime localTime();
    static LocalTime localTimeAt(double secondsSince1970);
    // The same in a named zone (Calendar's names).
    static LocalTime localTimeAt(double secondsSince1970, const std::string& timeZone);

    // Test handles.
    static void setSecondsSince1970(double seconds);
    // Sets the time and lets it run on with the main loop's virtual clock
    // from now on (a scripted run: waiting moves it). `advance` still moves
    // it; `setSecondsSince1970` and `useRealTime` end the following.
    static void setSecondsSince1970FollowingMainLoop(double seconds);
    // Moves the set time on (from the wall clock when none is set).
    static void advance(double seconds);
    static void useRealTime();
    static bool isSet();
};

}  // namespace platform
