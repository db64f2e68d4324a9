/*
 * Covers calendar conversion between local fields and instants, the wheel picker's selection
 * rules, and the date picker's bounds and countdown. Calendar cases go from fields to an instant
 * and back, so an error in either direction shows. The wheel pulls its columns from a data source
 * on reload and reports user turns to a delegate, and one test object plays both parts. For both
 * pickers the tests separate changes made by code, which are silent, from those made by the user,
 * which are reported.
 */
#include <gtest/gtest.h>

#include "platform/Calendar.hpp"
#include "platform/DatePicker.hpp"
#include "platform/Device.hpp"
#include "platform/Picker.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace picker_tests {

using namespace platform;

namespace {

class PickerTest : public qvtest::PlatformTest {};

TEST_F(PickerTest, CalendarRoundTripsDatesAndFormatsThemInItsTimeZone) {
    struct Case {
        const char* zone;
        DateComponents local;
        double utcSeconds;
    };
    // Each row pairs the wall clock in a zone with the same instant in UTC seconds. At instant 0,
    // a zone 5:30 behind still shows 18:30 on the previous day. Noon UTC in Berlin reads 14:00 in
    // July and 13:00 in January.
    const Case cases[] = {
        {"UTC", {1970, 1, 1, 0, 0, 0}, 0},
        {"UTC", {2000, 2, 29, 12, 30, 15}, 951827415},
        {"GMT+8", {1970, 1, 1, 8, 0, 0}, 0},
        {"UTC-05:30", {1969, 12, 31, 18, 30, 0}, 0},
        {"+0800", {1970, 1, 1, 8, 0, 0}, 0},
        {"Asia/Shanghai", {2020, 1, 15, 8, 0, 0}, 1579046400},
        // Summer and winter time from the zone database.
        {"Europe/Berlin", {2021, 7, 1, 14, 0, 0}, 1625140800},
        {"Europe/Berlin", {2021, 1, 1, 13, 0, 0}, 1609502400},
        {"UTC", {1, 1, 1, 0, 0, 0}, -62135596800},
        {"UTC", {9999, 12, 31, 23, 59, 59}, 253402300799},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        Calendar cal(c.zone);
        const Date d = cal.dateFromComponents(c.local);
        // Exact comparison works because whole seconds of this size are represented exactly in a
        // double.
        EXPECT_EQ(d.secondsSince1970, c.utcSeconds);
        EXPECT_EQ(cal.componentsFromDate(d), c.local);
    }
    EXPECT_EQ(Calendar("Asia/Shanghai").format(Date{0}, "yyyy/MM/dd HH:mm:ss"), "1970/01/01 08:00:00");
    // Fractions round down, not toward zero: -0.5 belongs to second -1, the last one of 1969.
    EXPECT_EQ(Calendar("UTC").format(Date{-0.5}, "yyyy/MM/dd HH:mm:ss"), "1969/12/31 23:59:59");
}

TEST_F(PickerTest, CalendarClampsFieldsAndReadsUnknownOrHostileZonesAsUtc) {
    Calendar utc("UTC");
    // An overlong day is cut to the month's length instead of rolling over into March.
    EXPECT_EQ(utc.componentsFromDate(utc.dateFromComponents({2021, 2, 31, 0, 0, 0})), (DateComponents{2021, 2, 28}));
    EXPECT_EQ(utc.componentsFromDate(utc.dateFromComponents({2020, 2, 30, 0, 0, 0})), (DateComponents{2020, 2, 29}));
    // Fields are clamped one by one: year 0 to 1, month 13 to 12, day 0 to 1, hour 25 to 23,
    // minute 61 to 59, second -3 to 0.
    EXPECT_EQ(utc.componentsFromDate(utc.dateFromComponents({0, 13, 0, 25, 61, -3})),
              (DateComponents{1, 12, 1, 23, 59, 0}));
    EXPECT_EQ(utc.componentsFromDate(utc.dateFromComponents({12000, 0, 99, 0, 0, 0})), (DateComponents{9999, 1, 31}));
    // Tokyo would give 32400, so an offset of 0 for the dotted path shows that its segments were
    // not followed to a real zone.
    for (const char* zone : {"Nowhere/Land", "../../etc/passwd", "/etc/localtime", "GMT+99", "Asia/../Asia/Tokyo", ""}) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(Calendar(zone).offsetAt(Date{1e9}), 0);
    }
    // Dates far outside the calendar do not overflow.
    EXPECT_EQ(utc.componentsFromDate(Date{1e300}).year, 10000);
    EXPECT_EQ(utc.componentsFromDate(Date{-1e300}).year, 0);
}

TEST_F(PickerTest, DeviceCalendarFollowsTheDeviceTimeZone) {
    Device::currentDevice().modify([](DeviceProfile& p) { p.timeZone = "Asia/Tokyo"; });
    EXPECT_EQ(Calendar::device().offsetAt(Date{0}), 9 * 3600);
}

// Indexes are used unchecked here, so the wheel has to reject bad rows and columns before asking.
struct Columns : UIPickerViewDataSource, UIPickerViewDelegate {
    std::vector<std::vector<std::string>> columns;
    std::vector<std::pair<long long, long long>> heard;
    long long numberOfComponentsInPickerView(UIPickerView&) override { return static_cast<long long>(columns.size()); }
    long long numberOfRowsInComponent(UIPickerView&, long long c) override {
        return static_cast<long long>(columns[static_cast<std::size_t>(c)].size());
    }
    std::string titleForRow(UIPickerView&, long long r, long long c) override {
        return columns[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
    }
    void didSelectRow(UIPickerView&, long long r, long long c) override { heard.emplace_back(r, c); }
};

TEST_F(PickerTest, WheelSelectsOnlyInsideItsColumnsAndTellsTheDelegateOnlyOfUserTurns) {
    auto data = std::make_shared<Columns>();
    data->columns = {{"a", "b"}, {"x", "y", "z"}, {}};
    auto wheel = std::make_shared<UIPickerView>();
    wheel->dataSource = data;
    wheel->delegate = data;
    wheel->reloadAllComponents();
    ASSERT_EQ(wheel->numberOfComponents(), 3);
    EXPECT_EQ(wheel->selectedRowInComponent(0), 0);
    // A column without rows has no selection, reported as -1.
    EXPECT_EQ(wheel->selectedRowInComponent(2), -1);
    EXPECT_EQ(wheel->titleForRow(2, 1), "z");
    EXPECT_EQ(wheel->titleForRow(2, 0), "");

    EXPECT_TRUE(wheel->selectRow(2, 1, false));
    EXPECT_FALSE(wheel->selectRow(2, 0, false));
    EXPECT_FALSE(wheel->selectRow(-1, 0, false));
    EXPECT_FALSE(wheel->selectRow(0, 7, false));
    EXPECT_TRUE(data->heard.empty());
    // A spin stands for the user turning the wheel, so the delegate hears it, unlike the selectRow
    // calls above. The recorded pair is row, then column.
    EXPECT_TRUE(wheel->spinToRow(1, 0));
    EXPECT_FALSE(wheel->spinToRow(0, 2));
    EXPECT_EQ(data->heard, (std::vector<std::pair<long long, long long>>{{1, 0}}));

    // A reload keeps selections that still fit.
    data->columns = {{"a", "b"}, {"x"}};
    wheel->reloadAllComponents();
    EXPECT_EQ(wheel->selectedRowInComponent(0), 1);
    // Row 1 no longer exists in this column, so its selection falls back to 0.
    EXPECT_EQ(wheel->selectedRowInComponent(1), 0);
    // The wheel does not keep its data source alive, so the reload after this finds no columns.
    data.reset();
    wheel->reloadAllComponents();
    EXPECT_EQ(wheel->numberOfComponents(), 0);
}

TEST_F(PickerTest, DatePickerKeepsItsDateInsideConsistentBounds) {
    UIDatePicker picker;
    picker.setMinimumDate(Date{100});
    picker.setMaximumDate(Date{200});
    picker.setDate(Date{50});
    EXPECT_EQ(picker.date(), Date{100});
    picker.setDate(Date{500});
    EXPECT_EQ(picker.date(), Date{200});
    // Minimum after maximum: neither bound applies.
    picker.setMinimumDate(Date{300});
    // The minimum of 300 now exceeds the maximum of 200, so 1000 passes through unclamped.
    picker.setDate(Date{1000});
    EXPECT_EQ(picker.date(), Date{1000});
    EXPECT_FALSE(picker.effectiveMinimum());

    int changes = 0;
    picker.onValueChanged = [&] { ++changes; };
    picker.setDatePickerMode(UIDatePickerModeCountDownTimer);
    // Seconds are dropped to a whole minute: 30659 becomes 30600.
    picker.userSelectCountDownDuration(8 * 3600 + 30 * 60 + 59);
    EXPECT_EQ(picker.countDownDuration(), 8 * 3600 + 30 * 60);
    picker.setCountDownDuration(1e9);
    // The longest countdown is 23 hours 59 minutes, 86340 seconds.
    EXPECT_EQ(picker.countDownDuration(), 23 * 3600 + 59 * 60);
    // Only the user's selection counted; setting the mode and the duration from code did not
    // notify.
    EXPECT_EQ(changes, 1);
    picker.setDatePickerMode(42);
    // An unknown mode falls back to date and time.
    EXPECT_EQ(picker.datePickerMode(), UIDatePickerModeDateAndTime);
}

}  // namespace

}  // namespace picker_tests
