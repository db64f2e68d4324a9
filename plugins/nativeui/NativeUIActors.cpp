// The user's hands on dialogs and toasts: what they show and how a tap, typed
// text or a dismissal reaches them (through host::UserActors).
#include "plugins/nativeui/NativeUIActors.hpp"

#include <optional>
#include <tuple>

#include "host/H5CoreAlertViewController.hpp"
#include "host/H5PUIToast.hpp"
#include "host/UserActors.hpp"
#include "platform/Alerts.hpp"
#include "platform/UIApplication.hpp"

using nlohmann::json;
using platform::AlertTester;

namespace {

// A dialog on screen: a presented alert or host alert controller, an alert
// view or an action sheet. A presented one with something presented over it
// is covered: listed, but no user line reaches it.
struct Dialog {
    std::shared_ptr<platform::UIAlertController> alert;
    std::shared_ptr<H5CoreAlertViewController> core;
    std::shared_ptr<platform::UIAlertView> alertView;
    std::shared_ptr<platform::UIActionSheet> sheet;
    bool covered = false;
};

// A string member of a line, "" when absent or of another type.
std::string textOf(const json& line, const char* key) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The dialogs on screen, the one a user line reaches first: presented ones
// innermost first (all but the innermost covered), then alert views and
// action sheets, top first.
std::vector<Dialog> dialogsOnScreen() {
    std::vector<Dialog> out;
    std::vector<platform::UIPresentation> presented;
    if (auto window = platform::UIApplication::shared().keyWindow()) presented = window->presentations();
    for (auto it = presented.rbegin(); it != presented.rend(); ++it) {
        const bool covered = it != presented.rbegin();
        if (auto a = std::dynamic_pointer_cast<platform::UIAlertController>(it->presented))
            out.push_back(Dialog{a, nullptr, nullptr, nullptr, covered});
        if (auto c = std::dynamic_pointer_cast<H5CoreAlertViewController>(it->presented))
            out.push_back(Dialog{nullptr, c, nullptr, nullptr, covered});
    }
    auto views = AlertTester::visibleAlertViews();
    for (auto it = views.rbegin(); it != views.rend(); ++it) out.push_back(Dialog{nullptr, nullptr, *it, nullptr, false});
    auto sheets = AlertTester::visibleActionSheets();
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) out.push_back(Dialog{nullptr, nullptr, nullptr, *it, false});
    return out;
}

json describeDialogContent(const Dialog& d);

// What the dialog shows, the page frame that showed it and the call it answers.
json describeDialog(const Dialog& d) {
    json out = describeDialogContent(d);
    const auto& [frame, calls, kind] =
        d.alert ? std::tie(d.alert->pageFrameID, d.alert->pageCallbackIds, d.alert->dialogKind)
        : d.core ? std::tie(d.core->pageFrameID, d.core->pageCallbackIds, d.core->dialogKind)
        : d.alertView ? std::tie(d.alertView->pageFrameID, d.alertView->pageCallbackIds, d.alertView->dialogKind)
                      : std::tie(d.sheet->pageFrameID, d.sheet->pageCallbackIds, d.sheet->dialogKind);
    // What the page asked for (an alert, a confirm, a prompt), where its plugin named it.
    if (!kind.empty()) out["kind"] = kind;
    out["frame"] = frame;
    host::UserActors::nameCall(out, calls);
    if (d.covered) out["covered"] = true;
    return out;
}

json describeDialogContent(const Dialog& d) {
    json buttons = json::array();
    json fields = json::array();
    if (d.alert) {
        for (const auto& a : d.alert->actions()) buttons.push_back(a->title());
        for (const auto& f : d.alert->textFields()) fields.push_back({{"placeholder", f->placeholder}, {"text", f->text}});
        const bool sheet = d.alert->preferredStyle() == platform::UIAlertControllerStyleActionSheet;
        json out = {{"kind", sheet ? "actionSheet" : fields.empty() ? "alert" : "prompt"},
                    {"title", d.alert->title},
                    {"message", d.alert->message},
                    {"buttons", buttons}};
        if (!fields.empty()) out["textFields"] = fields;
        return out;
    }
    if (d.core) {
        for (const auto& b : d.core->buttons()) buttons.push_back(b);
        return {{"kind", "confirm"},
                {"title", d.core->title()},
                {"message", d.core->content()},
                {"buttons", buttons},
                {"verticalAlign", d.core->verticalAlign()}};
    }
    if (d.alertView) {
        for (long long i = 0; i < d.alertView->numberOfButtons(); ++i) buttons.push_back(d.alertView->buttonTitleAtIndex(i));
        for (long long i = 0; auto f = d.alertView->textFieldAtIndex(i); ++i)
            fields.push_back({{"placeholder", f->placeholder}, {"text", f->text}});
        json out = {{"kind", fields.empty() ? "alert" : "prompt"},
                    {"title", d.alertView->title},
                    {"message", d.alertView->message},
                    {"buttons", buttons},
                    {"legacy", true}};
        if (!fields.empty()) out["textFields"] = fields;
        return out;
    }
    for (long long i = 0; i < d.sheet->numberOfButtons(); ++i) buttons.push_back(d.sheet->buttonTitleAtIndex(i));
    return {{"kind", "actionSheet"}, {"title", d.sheet->title}, {"message", ""}, {"buttons", buttons}, {"legacy", true}};
}

// The button a line names: "title" or "index" (position among the buttons).
std::optional<long long> chosenButton(const json& line, const json& buttons) {
    if (auto t = line.find("title"); t != line.end() && t->is_string()) {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == *t) return static_cast<long long>(i);
        return std::nullopt;
    }
    if (auto i = line.find("index"); i != line.end() && i->is_number_integer()) {
        const long long index = i->get<long long>();
        if (index >= 0 && index < static_cast<long long>(buttons.size())) return index;
    }
    return std::nullopt;
}

// The cancel button's position, if the dialog has one.
std::optional<long long> cancelButton(const Dialog& d) {
    if (d.alert) {
        const auto& actions = d.alert->actions();
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (actions[i]->style() == platform::UIAlertActionStyleCancel) return static_cast<long long>(i);
        return std::nullopt;
    }
    if (d.alertView && d.alertView->cancelButtonIndex >= 0) return d.alertView->cancelButtonIndex;
    if (d.sheet && d.sheet->cancelButtonIndex >= 0) return d.sheet->cancelButtonIndex;
    return std::nullopt;
}

bool tap(const Dialog& d, long long index) {
    if (d.alert) return AlertTester::tapActionAtIndex(static_cast<std::size_t>(index));
    if (d.core) return d.core->tapButtonAtIndex(index);
    if (d.alertView) return AlertTester::tapAlertViewButtonAtIndex(index);
    return AlertTester::tapActionSheetButtonAtIndex(index);
}

bool tapOutside(const Dialog& d) {
    if (d.alert) return AlertTester::tapOutsideAlert();
    if (d.sheet) return AlertTester::tapOutsideActionSheet();
    return false;
}

std::shared_ptr<platform::UITextField> firstField(const Dialog& d) {
    if (d.alert && !d.alert->textFields().empty()) return d.alert->textFields().front();
    if (d.alertView) return d.alertView->textFieldAtIndex(0);
    return nullptr;
}

std::optional<json> actOnDialogs(const json& line) {
    const std::string action = textOf(line, "user");
    const std::string kind = textOf(line, "kind");
    for (const auto& d : dialogsOnScreen()) {
        if (d.covered) continue;  // out of the user's reach
        json shown = describeDialog(d);
        if (!kind.empty() && shown["kind"] != kind) continue;
        if (action == "tap") {
            auto index = chosenButton(line, shown["buttons"]);
            if (!index || !tap(d, *index)) return std::nullopt;
            shown["tapped"] = shown["buttons"][static_cast<std::size_t>(*index)];
            return shown;
        }
        if (action == "dismiss") {
            // A tap outside: the cancel button, or for a sheet with nothing to tap, the sheet itself.
            if (auto index = cancelButton(d)) {
                if (!tap(d, *index)) return std::nullopt;
                shown["tapped"] = shown["buttons"][static_cast<std::size_t>(*index)];
                return shown;
            }
            if (!tapOutside(d)) return std::nullopt;
            return shown;
        }
        if (action == "type") {
            auto field = firstField(d);
            auto text = line.find("text");
            if (!field || text == line.end() || !text->is_string()) return std::nullopt;
            field->text = text->get<std::string>();
            return describeDialog(d);
        }
        return std::nullopt;  // the top dialog takes no other action
    }
    return std::nullopt;
}

}  // namespace

void registerNativeUIActors() {
    host::UserActors::add(
        "dialogs",
        [] {
            json all = json::array();
            for (const auto& d : dialogsOnScreen()) all.push_back(describeDialog(d));
            return all;
        },
        actOnDialogs);
    host::UserActors::add(
        "toasts",
        [] {
            json all = json::array();
            for (const auto& t : H5PUIToast::visibleToasts()) {
                all.push_back(t->describe());
                all.back()["frame"] = t->pageFrameID;
            }
            return all;
        },
        [](const json& line) -> std::optional<json> {
            // Toasts take no taps of their own: only a line naming them acts.
            if (textOf(line, "kind") != "toast") return std::nullopt;
            const std::string action = textOf(line, "user");
            if (action != "dismiss" && action != "tap") return std::nullopt;
            auto toasts = H5PUIToast::visibleToasts();
            if (toasts.empty()) return std::nullopt;
            json shown = toasts.back()->describe();
            toasts.back()->hide(true);
            return shown;
        });
}
