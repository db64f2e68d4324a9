// Date, time and list pickers.
#include <algorithm>

#include "host/PGPluginParamHelper.hpp"
#include "host/QVPGPickerView.hpp"
#include "host/QVPTDate.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVStrings.hpp"
#include "host/SLVUIDateTimePickerViewController.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"
#include "plugins/nativeui/PGNativeUIElementDelegate.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

namespace {

// The date text pages get: the fixed locale, the Gregorian (ISO 8601)
// calendar and the device's time zone.
constexpr const char* kDateFormat = "yyyy/MM/dd HH:mm:ss";
// Cancelling a date or time picker.
constexpr int kDatePickCancelled = -2;
// Page numbers used as calendar fields or rectangle sides are kept in this range.
constexpr long long kFieldLimit = 100000;

// A number that toInt64 cannot convert counts as 0, and the result is then held within the limits:
// 250000 becomes 100000 with the default ones.
long long clampedInt(double value, long long lo = -kFieldLimit, long long hi = kFieldLimit) {
    return std::clamp<long long>(P::toInt64(value).value_or(0), lo, hi);
}

// Returns nothing for a missing or unconvertible number, so the caller can apply its own default.
// A number out of range is not refused but moved to the nearest limit: 30 with limits 0 and 23
// gives 23.
std::optional<long long> intFromDict(const json& dict, const std::string& key, long long lo = -kFieldLimit,
                                     long long hi = kFieldLimit) {
    auto n = P::getNumberFromDict(dict, key);
    if (!n || !P::toInt64(*n)) return std::nullopt;
    return clampedInt(*n, lo, hi);
}

// Months from pages count from 0.
std::optional<long long> pageMonth(const json& dict, const std::string& key) {
    // The shift is applied after the clamp and only to a month that was given: 0 becomes 1 and 11
    // becomes 12. Defaults that callers supply for a missing month must therefore already count
    // from 1.
    auto month = intFromDict(dict, key);
    if (!month) return std::nullopt;
    return *month + 1;
}

// pickDate: / pickTime: arguments: [0] request key, [1] [callback id, options].
struct DatePickArgs {
    std::string key;
    std::string callbackId;
    json options = json::object();
};

DatePickArgs readDatePickArgs(const PGMethod& m) {
    DatePickArgs a;
    a.key = P::getString(m.arguments, 0).value_or("");
    // The callback id and the options come from the inner list, the key from the outer arguments.
    // Missing parts become empty, and an empty callback id means that nobody is answered.
    const json list = P::listArgument(m.arguments);
    a.callbackId = P::getString(list, 0).value_or("");
    a.options = P::getObject(list, 1).value_or(json::object());
    return a;
}

// How often a list picker waiting for the previous one to slide out looks again.
constexpr std::int64_t kPickerGoneRecheckMs = 50;

// showPicker: arguments: [0] data, [1] cancel, [2] confirm, [3] change callback ids.
PGNativeUI::ListPickRequest readListPickArgs(const PGMethod& m) {
    PGNativeUI::ListPickRequest a;
    // Unlike the date pickers, the list picker has its parts directly in the arguments. Missing
    // data leaves the request's initial value in place.
    if (const json* data = P::at(m.arguments, 0)) a.data = *data;
    a.cancelCb = P::getString(m.arguments, 1).value_or("");
    a.confirmCb = P::getString(m.arguments, 2).value_or("");
    a.changeCb = P::getString(m.arguments, 3).value_or("");
    return a;
}

}  // namespace

void PGNativeUI::pickDate(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const DatePickArgs a = readDatePickArgs(m);
    const json& o = a.options;
    // Each part has its own default, together 1900-01-01 to 9999-12-31. A page that gives only
    // startYear 2020 gets a minimum of 2020-01-01.
    const long long startYear = intFromDict(o, "startYear").value_or(1900);
    const long long startMonth = pageMonth(o, "startMonth").value_or(1);
    const long long startDay = intFromDict(o, "startDay").value_or(1);
    const long long endYear = intFromDict(o, "endYear").value_or(9999);
    const long long endMonth = pageMonth(o, "endMonth").value_or(12);
    const long long endDay = intFromDict(o, "endDay").value_or(31);
    const long long setYear = intFromDict(o, "setYear").value_or(0);
    const long long setMonth = pageMonth(o, "setMonth").value_or(0);
    const long long setDay = intFromDict(o, "setDay").value_or(0);

    auto picker = std::make_shared<SLVUIDateTimePickerViewController>();
    picker->setMinimumDate(QVPTDate::dateWithYear(startYear, startMonth, startDay));
    picker->setMaximumDate(QVPTDate::dateWithYear(endYear, endMonth, endDay));
    // Zero in all three parts stands for no date given. Because pageMonth adds 1, January arrives
    // here as 1 and is not mistaken for a missing month: year 2024, month 0, day 9 gives 9 January
    // 2024.
    const bool today = setYear == 0 && setMonth == 0 && setDay == 0;
    picker->setDate(today ? platform::Date::now() : QVPTDate::dateWithYear(setYear, setMonth, setDay));
    picker->setDatePickerMode(platform::UIDatePickerModeDate);
    showDateTimePicker(picker, a.key, a.callbackId, o);
}

void PGNativeUI::pickTime(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const DatePickArgs a = readDatePickArgs(m);
    const json& o = a.options;
    const bool is24Hour = P::getBoolFromDict(o, "is24Hour").value_or(true);
    const auto hours = intFromDict(o, "__hours", 0, 23);
    const auto minutes = intFromDict(o, "__minutes", 0, 59);
    // The starting time is used only when both parts are present; an hour without minutes is
    // ignored.
    const bool initial = hours && minutes;

    auto picker = std::make_shared<SLVUIDateTimePickerViewController>();
    if (is24Hour) {
        picker->setDatePickerMode(platform::UIDatePickerModeCountDownTimer);
        // The duration is in seconds: 1 hour 30 minutes gives 5400.
        if (initial) picker->setCountDownDuration(static_cast<double>(*hours * 3600 + *minutes * 60));
    } else {
        picker->setDatePickerMode(platform::UIDatePickerModeTime);
    }
    // Set in both modes, so the 24-hour picker gets its starting time as a date as well as a
    // duration.
    if (initial) picker->setDate(QVPTDate::dateWithHour(*hours, *minutes, 0));
    showDateTimePicker(picker, a.key, a.callbackId, o);
}

void PGNativeUI::showDateTimePicker(const std::shared_ptr<SLVUIDateTimePickerViewController>& picker,
                                    const std::string& key, const std::string& callbackId, const json& options) {
    // Registered before the picker is shown, because answerDatePick looks the picker up in this
    // table and drops a report it cannot match. The table is keyed by a running number, so
    // requests with the same page key stay apart.
    m_pDatePickDic[nextDatePick_++] = DatePickRequest{key, callbackId, picker};
    picker->setPickDelegate(elementDelegate());
    picker->setTitle(P::getStringFromDict(options, g_slv_string_title).value_or(""));

    // A 1 x 1 rectangle at the frame's centre, or the page's popover.
    auto frame = callingFrame();
    const platform::CGRect area = frame ? frame->frame : platform::UIScreen::mainScreen().bounds();
    platform::CGRect rect = platform::CGRectMake(area.size.width / 2, area.size.height / 2, 1, 1);
    if (auto popover = P::getObjectFromDict(options, g_slv_string_popover)) {
        // Each side given by the popover replaces just that side; the others keep the centred
        // values. Left and top may be negative, while width and height are held at 0 or more. In a
        // 320 x 480 area, a popover with only top 40 gives x 160, y 40 and size 1 x 1.
        if (auto v = intFromDict(*popover, g_slv_string_left)) rect.origin.x = static_cast<double>(*v);
        if (auto v = intFromDict(*popover, g_slv_string_top)) rect.origin.y = static_cast<double>(*v);
        if (auto v = intFromDict(*popover, g_slv_string_width, 0)) rect.size.width = static_cast<double>(*v);
        if (auto v = intFromDict(*popover, g_slv_string_height, 0)) rect.size.height = static_cast<double>(*v);
    }
    picker->showFormRect(rect, frame);
}

void PGNativeUI::answerDatePick(SLVUIDateTimePickerViewController& picker, const std::optional<platform::Date>& date) {
    QV_ASSERT_MAIN_THREAD();
    // Matched by the picker's identity. The table holds pickers weakly, and an expired one yields
    // null, which equals no live picker's address.
    auto it = std::find_if(m_pDatePickDic.begin(), m_pDatePickDic.end(),
                           [&](const auto& entry) { return entry.second.picker.lock().get() == &picker; });
    if (it == m_pDatePickDic.end()) return;
    // Copied out because the erase destroys the entry. Erasing before the answer makes a second
    // report from the same picker find nothing, so each request is answered at most once.
    const std::string callbackId = it->second.callbackId;
    m_pDatePickDic.erase(it);
    if (!callbackId.empty()) {
        // A chosen date goes to the success callback as text; a cancel goes to the error callback
        // with -2.
        if (date) toSucessCallback(callbackId, platform::Calendar::device().format(*date, kDateFormat));
        else toErrorCallback(callbackId, kDatePickCancelled);
    }
}

void PGNativeUI::showPicker(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto previous = pickerView.lock();
    // A picker that has answered but still has a superview is on its way out. It does not block a
    // new one, it only delays it.
    const bool sliding = previous && previous->hasAnswered() && previous->superview();
    const ListPickRequest a = readListPickArgs(m);
    // One list picker at a time: one that is open, or one waiting for its
    // turn. Another ends at once as cancelled.
    if (pendingPicker_ || (previous && previous->superview() && !sliding))
        return endListPick(a, a.cancelCb, 0, "the other answer");
    if (!sliding) return presentListPicker(a);
    // The previous picker is still sliding out: this one shows once it is gone.
    pendingPicker_ = a;
    // The first look comes after one full slide-out animation, converted from seconds to
    // milliseconds.
    schedulePendingPicker(static_cast<std::int64_t>(QVPGPickerView::kAnimationSeconds * 1000));
}

void PGNativeUI::schedulePendingPicker(std::int64_t delayMs) {
    const auto weak = weakSelf<PGNativeUI>();
    pendingPickerTimer_ = platform::MainLoop::shared().after(delayMs, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The timer has fired, so its id is cleared first; closePickersAndWaiting then does not
        // try to cancel a spent timer.
        self->pendingPickerTimer_ = 0;
        if (!self->pendingPicker_) return;
        // Still on screen after the animation time: look again every 50 ms until it has left.
        if (auto previous = self->pickerView.lock(); previous && previous->superview())
            return self->schedulePendingPicker(kPickerGoneRecheckMs);
        // Taken out of the member before it is shown, so that the request no longer counts as
        // waiting and showPicker can accept a later one.
        const ListPickRequest request = std::move(*self->pendingPicker_);
        self->pendingPicker_.reset();
        // Shown later than its call, it is still its page's picker.
        platform::PageFrameScope page(self->frameID(), {request.cancelCb, request.confirmCb});
        self->presentListPicker(request);
    });
}

void PGNativeUI::presentListPicker(const ListPickRequest& a) {
    const auto weak = weakSelf<PGNativeUI>();
    // Cancel and confirm each end both one-shot callbacks and the stream.
    auto finish = [weak, a](const std::string& answered, const json& payload) {
        auto self = weak.lock();
        if (!self) return;
        self->pickerChange_.drop();
        self->endListPick(a, answered, payload, "the other answer");
    };
    // Without a key window there is nowhere to show it: it ends as cancelled.
    if (!platform::UIApplication::shared().keyWindow()) return finish(a.cancelCb, 0);

    auto picker = std::make_shared<QVPGPickerView>();
    picker->cancelBlock = [finish, a] { finish(a.cancelCb, 0); };
    picker->confirmBlock = [finish, a](const json& values) { finish(a.confirmCb, values); };
    // Without a change id the stream is dropped, so that this picker's changes do not reach a
    // callback opened for an earlier one.
    if (a.changeCb.empty()) pickerChange_.drop();
    else pickerChange_.open(frameID(), a.changeCb);
    picker->changeBlock = [weak](const json& values) {
        if (auto self = weak.lock()) self->pickerChange_.send(values);
    };
    // Remembered so that closePickersAndWaiting can let go of the callback ids if the picker is
    // closed before it answers.
    shownPick_ = a;
    picker->showWithData(a.data);
    pickerView = picker;
}

void PGNativeUI::endListPick(const ListPickRequest& request, const std::string& answered, const json& payload,
                             const std::string& reason) {
    // With cancel "c1", confirm "c2" and change "c3", answering "c1" sends it the payload and lets
    // go of "c2" and "c3". An empty answered id sends nothing and lets go of all three.
    if (!answered.empty()) toSucessCallback(answered, payload);
    for (const std::string* id : {&request.cancelCb, &request.confirmCb, &request.changeCb})
        if (!id->empty() && *id != answered) SLVCore::Instance().forgetCallback(frameID(), *id, reason);
}

void PGNativeUI::updatePicker(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto picker = pickerView.lock();
    if (!picker) return;
    // Without data the open picker is still updated, with a JSON null.
    if (const json* data = P::at(m.arguments, 0)) picker->updateData(*data);
    else picker->updateData(json());
}

// Hides an open list picker without answering, removes the waiting view
// without answering, stops observing the close-waiting notification, takes
// the date and time pickers off screen without answering and empties their
// table. The callbacks left open are let go.
void PGNativeUI::closePickersAndWaiting() {
    pickerChange_.drop();
    // A picker that has answered had its ids ended by finish, so only one still waiting for the
    // user is closed and released here.
    if (auto picker = pickerView.lock(); picker && !picker->hasAnswered()) {
        picker->closeWithoutAnswer();
        endListPick(shownPick_, "", json(), "released");
    }
    if (pendingPickerTimer_) platform::MainLoop::shared().cancel(pendingPickerTimer_);
    pendingPickerTimer_ = 0;
    // A request waiting for its turn was never shown, so there is no view to close, only its ids
    // to release. The timer is cancelled above, so it cannot show the picker afterwards.
    if (pendingPicker_) endListPick(*pendingPicker_, "", json(), "released");
    pendingPicker_.reset();
    pickerView.reset();
    closeWaitingView(false);
    if (closeWaitingObserver_) platform::NotificationCenter::defaultCenter().removeObserver(closeWaitingObserver_);
    closeWaitingObserver_ = 0;
    // The table is emptied before any picker is dismissed. A report that arrives during the
    // dismissal then matches no entry, and the loop walks a local copy that nothing else can
    // change.
    auto pending = std::move(m_pDatePickDic);
    m_pDatePickDic.clear();
    for (const auto& [serial, request] : pending) {
        if (auto picker = request.picker.lock()) picker->dismissSilently();
        if (!request.callbackId.empty()) SLVCore::Instance().forgetCallback(frameID(), request.callbackId);
    }
}
