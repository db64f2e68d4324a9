// The user's hands on pickers, waiting views, the menu and image previews:
// what they show and how a pick, a selection, a tap, a long press or a
// dismissal reaches them (through host::UserActors).
#include "plugins/nativeui/NativeUIPickerActors.hpp"

#include <cstdio>
#include <optional>

#include "host/PGNativeImageSliderView.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/QVFANavMenuStore.hpp"
#include "host/QVLocalizable.hpp"
#include "host/QVPGPickerView.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVUIDateTimePickerViewController.hpp"
#include "host/SLVUIWaitingView.hpp"
#include "host/UserActors.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

using nlohmann::json;
namespace P = PGPluginParamHelper;

namespace {

std::string pickerLineText(const json& line, const char* key) { return P::getStringFromDict(line, key).value_or(""); }

// Gives nullopt for a missing key, for a value that is no number and for a number toInt64 turns
// down, so callers can tell "no row given" from row 0.
std::optional<long long> intOf(const json& line, const char* key) {
    auto n = P::getNumberFromDict(line, key);
    if (!n) return std::nullopt;
    auto v = P::toInt64(*n);
    if (!v) return std::nullopt;
    return static_cast<long long>(*v);
}

// A line names a kind only to pick actors showing that kind.
bool kindMatches(const json& line, const char* kind) {
    // A line without a kind passes this check in each of the actors below; a kind it does name has
    // to match exactly.
    const std::string wanted = pickerLineText(line, "kind");
    return wanted.empty() || wanted == kind;
}

// "yyyy/MM/dd HH:mm:ss", "yyyy/MM/dd" or "HH:mm", read in the device's calendar.
struct PickedTime {
    // readPickedTime fills exactly one of these two fields: a full date, or hours and minutes
    // alone.
    std::optional<platform::DateComponents> date;
    std::optional<std::pair<int, int>> hoursMinutes;
};

// Tries the three forms from the longest to the shortest and gives nullopt when none fits the
// whole text. Only the form is checked here, not the range of the numbers.
std::optional<PickedTime> readPickedTime(const std::string& text) {
    int a = 0, b = 0, c = 0, h = 0, m = 0, s = 0;
    char tail = 0;
    PickedTime picked;
    // The closing %c catches leftovers: "2024/05/06 07:08:09" converts 6 items, while the same
    // text with an "x" behind it converts 7 and is turned down.
    if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d%c", &a, &b, &c, &h, &m, &s, &tail) == 6) {
        picked.date = platform::DateComponents{a, b, c, h, m, s};
        return picked;
    }
    // "2024/05/06" converts 3 items and means midnight. "2024/05/06 07:08" converts 4, because %c
    // takes the blank, so a date with half a time is refused rather than cut short.
    if (std::sscanf(text.c_str(), "%d/%d/%d%c", &a, &b, &c, &tail) == 3) {
        picked.date = platform::DateComponents{a, b, c, 0, 0, 0};
        return picked;
    }
    if (std::sscanf(text.c_str(), "%d:%d%c", &h, &m, &tail) == 2) {
        picked.hoursMinutes = std::make_pair(h, m);
        return picked;
    }
    return std::nullopt;
}

// ---- date and time pickers

json describeDatePicker(const SLVUIDateTimePickerViewController& picker) {
    json shown = picker.describe();
    host::UserActors::nameCall(shown, picker.pageCallbackIds);
    shown["message"] = "";
    // The order matters: actOnDatePickers takes entry 0 as cancel and entry 1 as confirm. The
    // texts are localized, so a tap has to name the button in the user's language.
    shown["buttons"] = {QVLocalizable::userLocalizedStringForKey("Cancel"), QVLocalizable::userLocalizedStringForKey("OK")};
    return shown;
}

// Gives nullopt when the line is meant for another kind, no picker is shown or the action can't be
// done. Otherwise the answer is the picker's description with what happened added to it.
std::optional<json> actOnDatePickers(const json& line) {
    if (!kindMatches(line, "datePicker")) return std::nullopt;
    auto shown = SLVUIDateTimePickerViewController::shownPickers();
    if (shown.empty()) return std::nullopt;
    // With several pickers shown, the last of the list takes the line.
    auto picker = shown.back();
    // Described before acting, so the answer shows the picker as the user found it, and the button
    // titles are at hand for the comparisons below.
    json described = describeDatePicker(*picker);
    const std::string action = pickerLineText(line, "user");
    const std::string title = pickerLineText(line, "title");
    if (action == "pick") {
        const std::string text = pickerLineText(line, "date");
        // A pick without a date accepts what the picker already shows, by the same call as the OK
        // button.
        if (text.empty()) {
            picker->done();
            return described;
        }
        auto picked = readPickedTime(text);
        if (!picked) return std::nullopt;
        const auto calendar = platform::Calendar::device();
        // A count-down picker reads the text as a duration, not a time of day: "01:30" becomes 1 *
        // 3600 + 30 * 60 = 5400 seconds.
        if (picked->hoursMinutes && picker->datePicker()->datePickerMode() == platform::UIDatePickerModeCountDownTimer) {
            picker->pickCountDownDuration(picked->hoursMinutes->first * 3600.0 + picked->hoursMinutes->second * 60.0);
        } else if (picked->hoursMinutes) {
            // In the other modes a bare time needs a day, so it is laid over today's date with the
            // seconds set to zero.
            auto today = calendar.componentsFromDate(platform::Date::now());
            today.hour = picked->hoursMinutes->first;
            today.minute = picked->hoursMinutes->second;
            today.second = 0;
            picker->pickDate(calendar.dateFromComponents(today));
        } else {
            // Without hours and minutes the date must be set, as readPickedTime fills one of the
            // two, so it can be dereferenced here.
            picker->pickDate(calendar.dateFromComponents(*picked->date));
        }
        // Read back from the picker after the pick, so the answer carries the value it really
        // holds and not the text that was asked for.
        described["picked"] = calendar.format(picker->chosenDate(), "yyyy/MM/dd HH:mm:ss");
        return described;
    }
    // A dismissal counts as a tap on Cancel and is reported as one.
    if (action == "dismiss" || (action == "tap" && title == described["buttons"][0])) {
        picker->cancel();
        described["tapped"] = described["buttons"][0];
        return described;
    }
    if (action == "tap" && title == described["buttons"][1]) {
        picker->done();
        described["tapped"] = described["buttons"][1];
        return described;
    }
    return std::nullopt;
}

// ---- list picker

// The user waits for the sheet to settle before touching it.
void waitForSlide(const std::shared_ptr<QVPGPickerView>& picker) {
    // Each step lets the main loop move the animation on. The limit of 40 steps of 50, 2000 in
    // all, keeps a sheet that never settles from holding up the line forever.
    for (int i = 0; picker->isAnimating && i < 40; ++i) platform::MainLoop::shared().advance(50);
}

std::optional<json> actOnListPicker(const json& line) {
    if (!kindMatches(line, "picker")) return std::nullopt;
    auto picker = QVPGPickerView::shownPicker();
    if (!picker) return std::nullopt;
    waitForSlide(picker);
    // Taken only after the wait, so it shows the settled sheet.
    json described = picker->describe();
    const std::string action = pickerLineText(line, "user");
    if (action == "select" || action == "pick") {
        auto row = intOf(line, "row");
        // The row is required, the column falls back to 0. A selection the picker turns down makes
        // the whole line fail.
        if (!row || !picker->selectRow(*row, intOf(line, "column").value_or(0))) return std::nullopt;
        // Described anew because the selection has changed the picker; a tap or a dismissal
        // answers with the description taken before it.
        return picker->describe();
    }
    if (action == "tap") {
        std::string title = pickerLineText(line, "title");
        // A title wins over an index, which counts only when no title is given. With two buttons,
        // index 1 yields the second title, while index 2 or -1 leaves the title empty and the line
        // is refused below.
        if (auto index = intOf(line, "index"); title.empty() && index && *index >= 0 &&
                                               *index < static_cast<long long>(described["buttons"].size()))
            title = described["buttons"][static_cast<std::size_t>(*index)];
        if (title.empty() || !picker->tapToolbarButton(title)) return std::nullopt;
        described["tapped"] = title;
        return described;
    }
    if (action == "dismiss") {
        picker->tapBackdrop();
        return described;
    }
    return std::nullopt;
}

// ---- waiting views, menus and previews live in the key window or the
// application windows of the running applications.

std::vector<std::shared_ptr<platform::UIView>> overlayRoots() {
    // The key window goes first, so whoever stops at the first hit prefers an overlay there to one
    // in an application's window.
    std::vector<std::shared_ptr<platform::UIView>> roots;
    if (auto key = platform::UIApplication::shared().keyWindow()) roots.push_back(key);
    for (const auto& app : SLVCore::Instance().appManager().apps()) roots.push_back(app->appWindow().view());
    return roots;
}

std::optional<json> actOnWaiting(const json& line) {
    if (!kindMatches(line, "waiting") || pickerLineText(line, "user") != "dismiss") return std::nullopt;
    for (const auto& root : overlayRoots())
        if (auto waiting = SLVUIWaitingView::shownIn(root)) {
            json described = waiting->describe();
            // A waiting view that doesn't let the user dismiss it is passed over and the search
            // goes on in the next root.
            if (waiting->userDismiss()) return described;
        }
    return std::nullopt;
}

json describeMenu(const QVFANavMenuStore& store) {
    json rows = json::array();
    // rows and checked run parallel in the order of the store's items, so a position in them is
    // the number chooseMenuItem takes.
    for (const auto& item : store.items) rows.push_back(item.title);
    json checked = json::array();
    for (const auto& item : store.items) checked.push_back(item.checked);
    return {{"kind", "menu"}, {"title", store.title}, {"message", ""}, {"rows", rows}, {"checked", checked},
            {"badge", store.badge}, {"frame", store.pageFrameID}};
}

std::optional<json> actOnMenus(const json& line) {
    if (!kindMatches(line, "menu")) return std::nullopt;
    const std::string action = pickerLineText(line, "user");
    for (const auto& app : SLVCore::Instance().appManager().apps()) {
        auto& window = app->appWindow();
        auto store = window.showMenuStore();
        // The first application with a shown menu settles the line: if the action fails there, the
        // answer is nullopt and no later application is tried.
        if (!window.isMenuShown() || !store) continue;
        json described = describeMenu(*store);
        if (action == "dismiss") {
            window.userDismissMenu();
            return described;
        }
        std::optional<long long> row = intOf(line, "row");
        if (!row) row = intOf(line, "index");
        const std::string title = pickerLineText(line, "title");
        if (!row && !title.empty())
            for (std::size_t i = 0; i < store->items.size(); ++i)
                if (store->items[i].title == title) row = static_cast<long long>(i);
        // An item titled like the menu itself is chosen as an item: the title search has then set
        // a row, which rules out the button branch below.
        if ((action == "select" || action == "tap") && row && window.chooseMenuItem(*row)) {
            described["selected"] = *row;
            return described;
        }
        // A tap on the menu's own title presses its button.
        if (action == "tap" && !row && title == store->title && window.pressMenuButton()) {
            described["tapped"] = title;
            return described;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<json> actOnPreviews(const json& line) {
    if (!kindMatches(line, "preview")) return std::nullopt;
    const std::string action = pickerLineText(line, "user");
    for (const auto& root : overlayRoots()) {
        auto slider = PGNativeImageSliderView::shownIn(root);
        // The first root with a preview decides; the roots after it are not looked at once one is
        // found.
        if (!slider) continue;
        json described = slider->describe();
        if (action == "long-press") {
            // Without an index the press goes to the image the user is looking at.
            const long long index = intOf(line, "index").value_or(slider->currentIndex());
            if (!slider->longPress(index)) return std::nullopt;
            described["pressed"] = index;
            return described;
        }
        if (action == "select") {
            auto index = intOf(line, "index");
            if (!index || !slider->swipeTo(*index)) return std::nullopt;
            // Described again, since the swipe changes which image is current.
            return slider->describe();
        }
        if (action == "dismiss") {
            slider->exitBroswerMode();
            return described;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Each actor pairs a function that lists what is shown now with one that carries out a line. The
// lists are built anew on each call, so nothing is kept here between calls.
void registerNativeUIPickerActors() {
    host::UserActors::add(
        "datePickers",
        [] {
            json all = json::array();
            // No entry is marked as covered here; the last one is the picker that takes the user's
            // lines.
            for (const auto& p : SLVUIDateTimePickerViewController::shownPickers()) all.push_back(describeDatePicker(*p));
            return all;
        },
        actOnDatePickers);
    host::UserActors::add(
        "listPicker",
        [] {
            // Pages of several windows may each show one: the one on top
            // (`QVPGPickerView::shownPicker`) takes the user's lines, the
            // others are covered.
            json all = json::array();
            for (const auto& p : QVPGPickerView::shownPickers()) {
                // The first entry is the only one left unmarked, so shownPickers has to list the
                // picker on top first.
                const bool covered = !all.empty();
                all.push_back(p->describe());
                all.back()["frame"] = p->pageFrameID;
                host::UserActors::nameCall(all.back(), p->pageCallbackIds);
                if (covered) all.back()["covered"] = true;
            }
            return all;
        },
        actOnListPicker);
    host::UserActors::add(
        "waiting",
        [] {
            json all = json::array();
            for (const auto& root : overlayRoots()) {
                // Only the one on top takes the user's lines; the others are covered.
                bool covered = false;
                // The first view of each root stays unmarked, so the one on top has to come first.
                // The flag starts afresh with each root, which means several roots can each have
                // an uncovered view.
                for (const auto& w : SLVUIWaitingView::allShownIn(root)) {
                    all.push_back(w->describe());
                    all.back()["frame"] = w->pageFrameID;
                    host::UserActors::nameCall(all.back(), w->pageCallbackIds);
                    if (covered) all.back()["covered"] = true;
                    covered = true;
                }
            }
            return all;
        },
        actOnWaiting);
    host::UserActors::add(
        "menu",
        [] {
            json all = json::array();
            for (const auto& app : SLVCore::Instance().appManager().apps())
                if (auto store = app->appWindow().showMenuStore(); store && app->appWindow().isMenuShown()) {
                    // Shown menus of all applications are listed, though a line reaches only the
                    // first of them.
                    all.push_back(describeMenu(*store));
                    host::UserActors::nameCall(all.back(), store->pageCallbackIds);
                }
            return all;
        },
        actOnMenus);
    host::UserActors::add(
        "previews",
        [] {
            json all = json::array();
            for (const auto& root : overlayRoots())
                if (auto s = PGNativeImageSliderView::shownIn(root)) {
                    all.push_back(s->describe());
                    all.back()["frame"] = s->pageFrameID;
                }
            return all;
        },
        actOnPreviews);
}
