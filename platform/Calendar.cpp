/*
 * Converts between UTC seconds and local date fields for one time zone, in whole seconds. A zone
 * name is resolved at construction into a constant Zone, an initial offset plus ascending
 * transitions, built from a fixed offset or a zone database file, with UTC as the fallback.
 * offsetAt searches that table and both conversions rest on it; the rest is integer arithmetic on
 * days and seconds. format builds on componentsFromDate. Zones are shared between calendars and
 * stay unchanged after loading, so only the cache needs a lock.
 */
#include "platform/Calendar.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Device.hpp"

namespace platform {

// The offsets of one time zone: the offset before the first transition, then
// the offset from each transition on.
struct Calendar::Zone {
    int initialOffset = 0;
    std::vector<std::int64_t> transitions;  // seconds since 1970, ascending
    std::vector<int> offsets;               // one per transition
};

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// A zone file is small; anything larger is not one.
constexpr std::size_t kMaxZoneFileBytes = 1u << 20;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t calendarDaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since March 1. The -3 wraps in unsigned arithmetic and still comes out right: March
    // gives 0, January 10, and January 1 gives 1532 / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and doe
    // is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of calendarDaysFromCivil, working through the same 400-year eras of 146097 days and
// years that start in March.
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on day 146096,
    // the era's final leap day: without it the result would be 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index with March as 0. Day 306 gives 1532 / 153 = 10, which is January.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "+8", "-05:30", "+0800", "+08": seconds east of UTC.
std::optional<int> parseOffset(const std::string& text) {
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    const int sign = text[0] == '-' ? -1 : 1;
    std::string digits;
    std::size_t i = 1;
    for (; i < text.size() && isDigit(text[i]); ++i) digits += text[i];
    int hours = 0, minutes = 0;
    if (i < text.size()) {
        // With a colon, one or two hour digits must come before it and exactly two minute digits
        // after.
        if (text[i] != ':' || digits.empty() || digits.size() > 2) return std::nullopt;
        std::string rest = text.substr(i + 1);
        if (rest.size() != 2 || !isDigit(rest[0]) || !isDigit(rest[1])) return std::nullopt;
        hours = std::stoi(digits);
        minutes = std::stoi(rest);
    } else if (digits.size() == 1 || digits.size() == 2) {
        hours = std::stoi(digits);
    } else if (digits.size() == 4) {
        // Four digits split in the middle: "+0545" is 5 h 45 min, or 20700 seconds. The length
        // checks keep every text given to stoi short enough to fit an int.
        hours = std::stoi(digits.substr(0, 2));
        minutes = std::stoi(digits.substr(2));
    } else {
        return std::nullopt;
    }
    if (hours > 18 || minutes > 59) return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

std::uint32_t be32(const unsigned char* p) {
    // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::int64_t be64(const unsigned char* p) {
    return static_cast<std::int64_t>((std::uint64_t(be32(p)) << 32) | be32(p + 4));
}

// The standard offset of a POSIX TZ footer without daylight saving time
// ("CST-8", "<+0545>-5:45"); nullopt when it has a daylight part or does not read.
std::optional<int> footerFixedOffset(const std::string& footer) {
    std::size_t i = 0;
    if (i < footer.size() && footer[i] == '<') {
        // A bracketed name may hold digits and signs, so it is skipped up to '>' and not scanned
        // as letters.
        i = footer.find('>');
        if (i == std::string::npos) return std::nullopt;
        ++i;
    } else {
        while (i < footer.size() && ((footer[i] >= 'A' && footer[i] <= 'Z') || (footer[i] >= 'a' && footer[i] <= 'z'))) ++i;
    }
    if (i == 0 || i >= footer.size()) return std::nullopt;
    int sign = 1;
    // "CST-8" reads as sign -1 and 8 hours, and the negation at the end turns that into 28800
    // seconds east.
    if (footer[i] == '+' || footer[i] == '-') sign = footer[i++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0, part = 0;
    bool any = false;
    for (; i < footer.size(); ++i) {
        if (isDigit(footer[i])) {
            (part == 0 ? hours : minutes) = (part == 0 ? hours : minutes) * 10 + (footer[i] - '0');
            any = true;
            // Tested at each digit, so a long run of digits stops here before the int can
            // overflow.
            if (hours > 167 || minutes > 59) return std::nullopt;
        } else if (footer[i] == ':' && part < 2) {
            ++part;
        } else {
            return std::nullopt;  // a daylight part follows
        }
    }
    if (!any) return std::nullopt;
    // POSIX offsets count west of UTC.
    return -sign * (hours * 3600 + minutes * 60);
}

// Reads a zone file (TZif, any version). nullopt when it is not one.
std::optional<Calendar::Zone> parseZoneFile(const std::vector<unsigned char>& data) {
    // Accepts a position only when a whole 44-byte header fits there and starts with "TZif". The
    // six big-endian counts start at byte 20.
    auto header = [&](std::size_t at, std::uint32_t counts[6]) {
        if (at + 44 > data.size() || data[at] != 'T' || data[at + 1] != 'Z' || data[at + 2] != 'i' || data[at + 3] != 'f')
            return false;
        for (int k = 0; k < 6; ++k) counts[k] = be32(&data[at + 20 + 4 * k]);
        return true;
    };
    std::uint32_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    if (!header(0, c)) return std::nullopt;
    const char version = static_cast<char>(data[4]);
    // Byte length of the data block after a header: times, type indexes, six-byte types, name
    // characters, leap seconds and two flag arrays. The sum is 64-bit so that large counts cannot
    // wrap past the size checks.
    auto bodySize = [](const std::uint32_t* n, std::size_t timeBytes) -> std::uint64_t {
        return std::uint64_t(n[3]) * timeBytes + n[3] + std::uint64_t(n[4]) * 6 + n[5] + std::uint64_t(n[2]) * (timeBytes + 4) +
               n[1] + n[0];
    };
    std::size_t at = 44;
    std::size_t timeBytes = 4;
    // From version 2 on, the file holds a block with 32-bit times first, then a second header and
    // the same kind of block with 64-bit times. The first is skipped in favour of the wider range.
    if (version >= '2') {
        const std::uint64_t skip = bodySize(c, 4);
        if (skip > data.size() - at) return std::nullopt;
        at += static_cast<std::size_t>(skip);
        if (!header(at, c)) return std::nullopt;
        at += 44;
        timeBytes = 8;
    }
    const std::uint32_t timecnt = c[3], typecnt = c[4];
    // Indexes are single bytes, so at most 256 types can be addressed. The size test is what keeps
    // the pointer reads below inside the data.
    if (typecnt == 0 || typecnt > 256 || bodySize(c, timeBytes) > data.size() - at) return std::nullopt;
    const unsigned char* times = &data[at];
    const unsigned char* indexes = times + std::size_t(timecnt) * timeBytes;
    const unsigned char* types = indexes + timecnt;
    // A type record is a four-byte signed offset, a daylight flag and a name index. The cast
    // through int32_t keeps offsets west of UTC negative.
    auto typeOffset = [&](std::size_t type) { return static_cast<int>(static_cast<std::int32_t>(be32(types + 6 * type))); };

    Calendar::Zone zone;
    // Before the first transition: the first standard-time type, else type 0.
    std::size_t initial = 0;
    for (std::size_t t = 0; t < typecnt; ++t)
        if (types[6 * t + 4] == 0) {
            initial = t;
            break;
        }
    zone.initialOffset = typeOffset(initial);
    std::int64_t previous = INT64_MIN;
    for (std::uint32_t k = 0; k < timecnt; ++k) {
        const std::int64_t when = timeBytes == 8 ? be64(times + 8 * k) : static_cast<std::int32_t>(be32(times + 4 * k));
        // An index past the type table would read foreign bytes, and times out of order would
        // break the binary search in offsetAt, so either one rejects the whole file.
        if (indexes[k] >= typecnt || when <= previous) return std::nullopt;
        previous = when;
        zone.transitions.push_back(when);
        zone.offsets.push_back(typeOffset(indexes[k]));
    }
    // A footer without daylight saving time fixes the offset after the table.
    if (version >= '2') {
        // The block was already checked to fit, so footerAt is at most data.size().
        const std::size_t footerAt = at + static_cast<std::size_t>(bodySize(c, timeBytes));
        if (footerAt < data.size() && data[footerAt] == '\n') {
            const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(footerAt) + 1, data.end(), '\n');
            const std::string footer(data.begin() + static_cast<std::ptrdiff_t>(footerAt) + 1, end);
            if (auto fixed = footerFixedOffset(footer)) {
                if (zone.transitions.empty()) zone.initialOffset = *fixed;
                else if (zone.offsets.back() != *fixed) {
                    // offsetAt can change offset only at a transition, so one is added a second
                    // after the last: a table ending at 1000 gets an entry at 1001. Both vectors
                    // must grow together.
                    zone.transitions.push_back(zone.transitions.back() + 1);
                    zone.offsets.push_back(*fixed);
                }
            }
        }
    }
    return zone;
}

// A database name: letters, digits, '_', '-', '+' and '/' between parts,
// never "." or ".." as a part, never absolute.
bool isZoneName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
    std::size_t partStart = 0;
    // Runs one step past the end so that the last part gets the same test as those before a '/'.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string part = name.substr(partStart, i - partStart);
            if (part.empty() || part == "." || part == "..") return false;
            partStart = i + 1;
            continue;
        }
        const char ch = name[i];
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || isDigit(ch) || ch == '_' || ch == '-' ||
                        ch == '+';
        if (!ok) return false;
    }
    return true;
}

// With no transitions, offsetAt returns the initial offset for any date.
std::shared_ptr<const Calendar::Zone> fixedZone(int offset) {
    auto zone = std::make_shared<Calendar::Zone>();
    zone->initialOffset = offset;
    return zone;
}

std::shared_ptr<const Calendar::Zone> loadZone(const std::string& name) {
    if (name.empty() || name == "UTC" || name == "GMT" || name == "Z") return fixedZone(0);
    // "GMT+8" becomes 28800 seconds. A prefix without a readable offset, as in "GMT0", falls
    // through and is tried as a database name.
    for (const char* prefix : {"GMT", "UTC"})
        if (name.rfind(prefix, 0) == 0)
            if (auto offset = parseOffset(name.substr(3))) return fixedZone(*offset);
    if (auto offset = parseOffset(name)) return fixedZone(*offset);
    if (!isZoneName(name)) return fixedZone(0);

    std::ifstream in("/usr/share/zoneinfo/" + name, std::ios::binary);
    if (!in) return fixedZone(0);
    std::vector<unsigned char> data;
    char buffer[4096];
    // The final short read sets the stream's failure state but still delivers bytes, hence the
    // gcount test; the next pass then gets none and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.insert(data.end(), buffer, buffer + in.gcount());
        if (data.size() > kMaxZoneFileBytes) return fixedZone(0);
    }
    auto zone = parseZoneFile(data);
    return zone ? std::make_shared<const Calendar::Zone>(std::move(*zone)) : fixedZone(0);
}

std::shared_ptr<const Calendar::Zone> zoneNamed(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Calendar::Zone>> cache;
    // Held while loading as well, so two threads asking for the same new name do not both read the
    // file.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    auto zone = loadZone(name);
    // Past 64 names, new ones are loaded again on each request. Names that fell back to UTC are
    // cached like the others.
    if (cache.size() < 64) cache.emplace(name, zone);
    return zone;
}

// Whole seconds of a date, clamped to years 1...9999 so nothing overflows.
std::int64_t wholeSeconds(Date date) {
    constexpr double lo = -62135596800.0;  // 0001-01-01
    constexpr double hi = 253402300799.0;  // 9999-12-31 23:59:59
    double s = date.secondsSince1970;
    // NaN would pass through clamp, and converting it to an integer is undefined.
    if (std::isnan(s)) s = 0;
    // The two spare days leave room for the zone offset: the last second of 9999 at UTC-5 lies
    // five hours beyond hi.
    s = std::clamp(s, lo - 2 * kSecondsPerDay, hi + 2 * kSecondsPerDay);
    // Rounds down and not toward zero, so -0.5 belongs to second -1.
    return static_cast<std::int64_t>(std::floor(s));
}

std::string pad(int value, int width) {
    // The width counts digits only, so -5 at width 2 gives "-05".
    std::string text = std::to_string(value < 0 ? -value : value);
    while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
    return value < 0 ? "-" + text : text;
}

}  // namespace

Date Date::now() {
    using namespace std::chrono;
    return Date{duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count()};
}

Calendar::Calendar(const std::string& timeZone) : name_(timeZone), zone_(zoneNamed(timeZone)) {}

// Takes the zone name at the time of the call; the calendar returned does not follow later changes
// of the profile.
Calendar Calendar::device() { return Calendar(Device::currentDevice().profile().timeZone); }

bool Calendar::isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int Calendar::daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    month = std::clamp(month, 1, 12);
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

DateComponents Calendar::clamped(DateComponents c) {
    c.year = std::clamp(c.year, 1, 9999);
    c.month = std::clamp(c.month, 1, 12);
    // Must follow the year and month, which decide its upper limit: 2023-02-31 becomes 2023-02-28.
    c.day = std::clamp(c.day, 1, daysInMonth(c.year, c.month));
    c.hour = std::clamp(c.hour, 0, 23);
    c.minute = std::clamp(c.minute, 0, 59);
    c.second = std::clamp(c.second, 0, 59);
    return c;
}

int Calendar::offsetAt(Date date) const {
    const std::int64_t t = wholeSeconds(date);
    const auto& tr = zone_->transitions;
    // Finds the first transition after t, so the entry before it is in force and a transition
    // exactly at t already counts. With transitions 100 and 200, t = 200 uses the second offset.
    auto it = std::upper_bound(tr.begin(), tr.end(), t);
    if (it == tr.begin()) return zone_->initialOffset;
    return zone_->offsets[static_cast<std::size_t>(it - tr.begin() - 1)];
}

Date Calendar::dateFromComponents(DateComponents components) const {
    const DateComponents c = clamped(components);
    const std::int64_t local = calendarDaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) *
                                   kSecondsPerDay +
                               c.hour * 3600 + c.minute * 60 + c.second;
    // The offset in force at the local time read as UTC, then corrected once
    // when the guess lands across a transition.
    const int first = offsetAt(Date{static_cast<double>(local)});
    std::int64_t utc = local - first;
    const int second = offsetAt(Date{static_cast<double>(utc)});
    // Say the offset rises from 3600 to 7200 at UTC 10000. Local 12000 first guesses 7200, giving
    // 4800, where 3600 holds; the retry 8400 agrees and is taken. Local 15000 is skipped by the
    // change: its retry 11400 has offset 7200 again, so the first guess 7800 stays.
    if (second != first) {
        const std::int64_t retry = local - second;
        if (offsetAt(Date{static_cast<double>(retry)}) == second) utc = retry;
    }
    return Date{static_cast<double>(utc)};
}

DateComponents Calendar::componentsFromDate(Date date) const {
    const std::int64_t local = wholeSeconds(date) + offsetAt(date);
    std::int64_t days = local / kSecondsPerDay;
    std::int64_t rest = local % kSecondsPerDay;
    // Division truncates toward zero, so times before 1970 need a borrowed day: -1 becomes day -1
    // with 86399 seconds left, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    DateComponents c;
    civilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest % 3600 / 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

std::string Calendar::format(Date date, const std::string& pattern) const {
    const DateComponents c = componentsFromDate(date);
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        // Tries one token at the current position and, on a match, writes the field and moves past
        // it.
        auto take = [&](const char* token, int value, int width) {
            const std::size_t n = std::char_traits<char>::length(token);
            if (pattern.compare(i, n, token) != 0) return false;
            out += pad(value, width);
            i += n;
            return true;
        };
        // Matching is case-sensitive and has no quoting, so the "ss" in a word such as "class" is
        // replaced too, while a lone "yy" stays as text.
        if (take("yyyy", c.year, 4) || take("MM", c.month, 2) || take("dd", c.day, 2) || take("HH", c.hour, 2) ||
            take("mm", c.minute, 2) || take("ss", c.second, 2))
            continue;
        out += pattern[i++];
    }
    return out;
}

}  // namespace platform
