// Alerts, confirms, prompts and action sheets, and the tracking of open dialogs.
#include <algorithm>
#include <cmath>

#include "host/H5CoreAlertViewController.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTDeviceOSInfo.hpp"
#include "host/QVCoreAlertManager.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVStrings.hpp"
#include "host/SLVUIDateTimePickerViewController.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"

namespace PH = PGPluginParamHelper;
using nlohmann::json;

namespace {

// A missing entry reads as an empty string, so an absent callback id travels through the dialog
// code as "".
std::string stringAt(const json& list, std::size_t i) { return PH::getString(list, i).value_or(""); }

std::string okText() { return QVLocalizable::userLocalizedStringForKey("OK"); }
std::string cancelText() { return QVLocalizable::userLocalizedStringForKey("Cancel"); }

// The string entries of a page's button list, in order.
std::vector<std::string> buttonTitles(const json& list) {
    std::vector<std::string> out;
    // Entries that are not strings are dropped before the buttons are numbered, so indexes count
    // the kept titles: for ["A", 5, "B"], a tap on "B" answers 1. Action sheets number
    // differently, see readSheet.
    for (const auto& v : list)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// A coordinate from a page: finite and within a screen-sized range.
double pageCoordinate(const json& object, const char* key) {
    auto v = PH::getNumberFromDict(object, key);
    if (!v || !std::isfinite(*v)) return 0;
    // Negative values are kept within the range: -20 stays -20, while 5000000 becomes 1000000.
    return std::clamp(*v, -1.0e6, 1.0e6);
}

// Decides between two ways of answering: older systems report taps through the delegate methods of
// this class, newer ones through a block attached to each button.
bool usesCurrentDialogs() { return PTDeviceOSInfo::systemVersion() >= PTSystemVersion8Later; }

// The error a dialog answers at once when it cannot be shown (nothing to
// show, or nothing to show it on).
constexpr int kDialogNotShown = -1;

// The index an alert, confirm or prompt answers when it leaves the screen without a button.
constexpr long long kSweptAwayIndex = -1;
// A sheet's cancel answer, also when it leaves the screen without a button.
constexpr long long kSheetCancelled = 0;

// Takes a presented controller off screen through its presenter.
void dismissPresented(const std::shared_ptr<platform::UIViewController>& presented) {
    auto window = platform::UIApplication::shared().keyWindow();
    // Walks up from the key window's root until it finds the controller that presents this one. If
    // nothing in the chain presents it, nothing happens, so calling this for a dialog that has
    // already left does no harm.
    for (const auto& current : platform::presentationChainThroughNavigation(window ? window->rootViewController() : nullptr)) {
        if (current->presentedViewController() == presented) {
            current->dismissViewController();
            return;
        }
    }
}

// One entry of an action sheet's "buttons": entries without a string title
// are skipped but keep their place in the numbering of answers.
struct SheetButton {
    std::string title;
    bool destructive = false;
    long long answer = 0;  // 1-based position in the page's list
};

// The page's sheet options after reading, shared by the modern and the legacy sheet so both number
// their answers alike.
struct SheetArgs {
    std::optional<std::string> title;
    std::optional<std::string> cancel;
    std::vector<SheetButton> buttons;
    std::vector<int> styles;  // per button with a title: 1 destructive, 0 otherwise
    json popover;
};

SheetArgs readSheet(const json& options) {
    SheetArgs a;
    a.title = PH::getStringFromDict(options, g_slv_string_title);
    a.cancel = PH::getStringFromDict(options, g_slv_string_cancel);
    // An empty cancel text asks for the localized default, whereas an absent one leaves the sheet
    // without a cancel button.
    if (a.cancel && a.cancel->empty()) a.cancel = cancelText();
    if (auto list = PH::getArrayFromDict(options, "buttons")) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            const json& entry = (*list)[i];
            if (!entry.is_object()) continue;
            auto title = PH::getStringFromDict(entry, g_slv_string_title);
            if (!title) continue;
            auto style = PH::getStringFromDict(entry, g_slv_string_style);
            const bool destructive = style && platform::asciiLower(*style) == "destructive";
            // The answer comes from the place in the page's list, not in a.buttons: for
            // [{"title":"A"}, 7, {"title":"B"}] the second kept button is "B" with answer 3.
            a.buttons.push_back(SheetButton{*title, destructive, static_cast<long long>(i) + 1});
            a.styles.push_back(destructive ? 1 : 0);
        }
    }
    a.popover = PH::getObjectFromDict(options, g_slv_string_popover).value_or(json());
    return a;
}

}  // namespace

// ---- alert

void PGNativeUI::alert(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json list = PH::listArgument(m.arguments);
    const std::string message = stringAt(list, 0);
    const std::string cbid = stringAt(list, 1);
    const std::string title = stringAt(list, 2);
    const std::string button = PH::getString(list, 3).value_or(okText());
    auto weak = weakSelf<PGNativeUI>();
    // Taken before the dialog is shown because the button handler captures it; the record under
    // this serial is added after showing succeeds.
    const std::uint64_t serial = nextPresented_++;
    auto shown = QVCoreAlertManager::sharedManager().showAlertWithTitle(
        title, message, {button}, [weak, cbid, serial](long long index) {
            auto self = weak.lock();
            // takePresented removes the record, so a tap answers only if presentationTakenAway has
            // not answered first, and the other way round.
            if (!self || !self->takePresented(serial)) return;
            self->toSucessCallback(cbid, json{{"index", index}});
        });
    if (!shown) return toErrorCallback(cbid, kDialogNotShown);  // nothing to show it on
    shown->dialogKind = "alert";
    // The last argument marks this as an alert, which closePresentedDialogsSilently leaves on
    // screen when it takes confirms and prompts away.
    trackPresented(serial, shown, cbid, [] { return json{{"index", kSweptAwayIndex}}; }, true);
}

// ---- confirm

void PGNativeUI::confirm(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json list = PH::listArgument(m.arguments);
    const std::string message = stringAt(list, 0);
    const std::string cbid = stringAt(list, 1);
    std::string title;
    std::vector<std::string> buttons;
    long long align = H5CoreAlertVerticalAlignCenter;
    // Entry 2 has two forms: a string is the title, with the buttons in entry 3; an object carries
    // title, buttons and vertical alignment together. Only the object form can move the dialog
    // away from the centre.
    if (auto t = PH::getString(list, 2)) {
        title = *t;
        if (auto b = PH::getArray(list, 3)) buttons = buttonTitles(*b);
    } else if (auto options = PH::getObject(list, 2)) {
        title = PH::getStringFromDict(*options, g_slv_string_title).value_or("");
        if (auto b = PH::getArrayFromDict(*options, "buttons")) buttons = buttonTitles(*b);
        const auto alignText = PH::getStringFromDict(*options, "verticalAlign");
        if (alignText == std::string(g_slv_string_top)) align = H5CoreAlertVerticalAlignTop;
        if (alignText == std::string(g_slv_string_bottom)) align = H5CoreAlertVerticalAlignBottom;
    }
    // With the defaults, OK answers 0 and Cancel answers 1. An empty list, or one without any
    // string, ends up here too.
    if (buttons.empty()) buttons = {okText(), cancelText()};

    // The two placements use different tracking. Top and bottom show an H5CoreAlertViewController
    // recorded in m_pPopTrace; the centre shows a system alert recorded in presentedDialogs_.
    if (align == H5CoreAlertVerticalAlignTop || align == H5CoreAlertVerticalAlignBottom) {
        showConfirmController(title, message, buttons, align, cbid);
        return;
    }
    auto weak = weakSelf<PGNativeUI>();
    const std::uint64_t serial = nextPresented_++;
    auto shown = QVCoreAlertManager::sharedManager().showAlertWithTitle(
        title, message, buttons, [weak, cbid, serial](long long index) {
            auto self = weak.lock();
            if (!self || !self->takePresented(serial)) return;
            self->toSucessCallback(cbid, index);
        });
    if (!shown) return toErrorCallback(cbid, kDialogNotShown);  // nothing to show it on
    shown->dialogKind = "confirm";
    // The swept answer is a bare -1, the same shape as the bare index a tap gives.
    trackPresented(serial, shown, cbid, [] { return json(kSweptAwayIndex); });
}

// Shows a confirm at the top or bottom. The tap comes back through alertViewController, and
// removal without a tap through presentationTakenAway; both find the record added at the end.
void PGNativeUI::showConfirmController(const std::string& title, const std::string& message,
                                       const std::vector<std::string>& buttons, long long align,
                                       const std::string& cbid) {
    auto presenter = presentingController();
    if (!presenter) return toErrorCallback(cbid, kDialogNotShown);  // nothing to show it on
    auto controller = H5CoreAlertViewController::initWithTitle(title, message, buttons, align);
    controller->dialogKind = "confirm";
    // The delegate hears of taps, while presentationOwner below hears that the dialog was taken
    // off screen. Both are needed for the page to get an answer in either case.
    controller->delegate = weakSelf<PGNativeUI>();
    if (usesCurrentDialogs()) controller->modalPresentationStyle = platform::UIModalPresentationOverFullScreen;
    controller->presentationOwner = weakSelf<PGNativeUI>();
    // A refused presentation returns before tracking, so the error is the only answer.
    if (!presenter->presentViewController(controller, false, nullptr)) return toErrorCallback(cbid, kDialogNotShown);
    auto info = PGPopTraceInfo::infoWithType(PGPopTraceTypeCoreAlert, cbid);
    // The record holds the controller itself, and its address is what serialOf and
    // presentationTakenAway match on.
    info.coreAlert = controller;
    tarckObj(std::move(info));
}

// ---- prompt

void PGNativeUI::prompt(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json list = PH::listArgument(m.arguments);
    const std::string message = stringAt(list, 0);
    const std::string cbid = stringAt(list, 1);
    const std::string title = stringAt(list, 2);
    const std::string placeholder = stringAt(list, 3);
    std::vector<std::string> buttons;
    if (auto b = PH::getArray(list, 4)) buttons = buttonTitles(*b);
    // Older systems use an alert view with a text field; its answer comes through
    // didDismissWithButtonIndex, which reads the text and looks up the record added here.
    if (!usesCurrentDialogs()) {
        // An empty list would leave an alert nobody can close: it gets the defaults too.
        if (buttons.empty()) buttons = {okText(), cancelText()};
        auto alertView = platform::UIAlertView::initWithTitle(title, message, weakSelf<PGNativeUI>(), std::nullopt,
                                                              buttons);
        alertView->setAlertViewStyle(platform::UIAlertViewStylePlainTextInput);
        alertView->dialogKind = "prompt";
        if (auto field = alertView->textFieldAtIndex(0)) field->placeholder = placeholder;
        alertView->show();
        auto info = PGPopTraceInfo::infoWithType(PGPopTraceTypeAlertView, cbid);
        info.alertView = alertView;
        tarckObj(std::move(info));
        return;
    }

    auto presenter = presentingController();
    if (!presenter) return toErrorCallback(cbid, kDialogNotShown);  // nothing to show it on
    auto alert = platform::UIAlertController::alertControllerWithTitle(title, message,
                                                                        platform::UIAlertControllerStyleAlert);
    alert->dialogKind = "prompt";
    alert->addTextFieldWithConfigurationHandler([&](platform::UITextField& f) { f.placeholder = placeholder; });
    auto weak = weakSelf<PGNativeUI>();
    // The button blocks are stored in the alert and hold this pointer through typed; a strong one
    // would make the alert own itself and never be freed.
    std::weak_ptr<platform::UIAlertController> weakAlert = alert;
    const std::uint64_t serial = nextPresented_++;
    // Reads the field when the answer is built, not when the prompt is shown, so the page gets
    // what the user has typed by then. If the alert is already gone the text is empty.
    auto typed = [weakAlert](long long index) {
        std::string text;
        if (auto a = weakAlert.lock(); a && !a->textFields().empty()) text = a->textFields().front()->text;
        return json{{g_slv_string_message, text}, {"index", index}};
    };
    // Makes one block per button with its index bound in; all share one serial, so the first to
    // run takes the record and later ones do nothing.
    auto answer = [weak, typed, cbid, serial](long long index) {
        return [weak, typed, cbid, serial, index](const std::shared_ptr<platform::UIAlertAction>&) {
            auto self = weak.lock();
            if (!self || !self->takePresented(serial)) return;
            self->toSucessCallback(cbid, typed(index));
        };
    };
    if (buttons.empty()) {
        alert->addAction(platform::UIAlertAction::actionWithTitle(okText(), platform::UIAlertActionStyleDefault, answer(0)));
        alert->addAction(
            platform::UIAlertAction::actionWithTitle(cancelText(), platform::UIAlertActionStyleCancel, answer(1)));
    } else {
        for (const auto& b : buttons) {
            // The number of actions before adding is the zero-based index of the new one: the
            // third button gets 2.
            const auto index = static_cast<long long>(alert->actions().size());
            alert->addAction(platform::UIAlertAction::actionWithTitle(b, platform::UIAlertActionStyleDefault, answer(index)));
        }
    }
    if (!presenter->presentViewController(alert, true, nullptr)) return toErrorCallback(cbid, kDialogNotShown);
    // The swept answer uses typed as well, so text already entered is not lost: with "abc" in the
    // field the page gets "abc" and index -1.
    trackPresented(serial, alert, cbid, [typed] { return typed(kSweptAwayIndex); });
}

// ---- action sheet

void PGNativeUI::actionSheet(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json list = PH::listArgument(m.arguments);
    auto options = PH::getObject(list, 0);
    const std::string cbid = stringAt(list, 1);
    const std::string closeID = list.size() >= 3 ? stringAt(list, 2) : std::string();
    // Without an options object there is nothing to read a sheet from, so the page gets the error
    // at once.
    if (!options) return toErrorCallback(cbid, kDialogNotShown);
    if (usesCurrentDialogs())
        showActionSheetModern(*options, cbid, closeID);
    else
        showActionSheetLegacy(*options, cbid, closeID);
}

// Tries the views in order of closeness to the calling page, so a popover points at the page that
// asked whenever that page is on screen.
std::shared_ptr<platform::UIView> PGNativeUI::sheetSourceView() const {
    if (auto f = callingFrame(); f && f->hasSuperview() && f->contentView()) return f->contentView();
    if (auto* w = applicationWindow()) {
        if (auto top = w->getTopWebview(); top && top->contentView()) return top->contentView();
        return w->view();
    }
    return keyOrApplicationView();
}

// Shows the sheet as an alert controller whose blocks answer through answerDialog. The record is
// in m_pPopTrace, so a tap, a removal and a close by id all compete for the same serial.
void PGNativeUI::showActionSheetModern(const nlohmann::json& options, const std::string& cbid,
                                       const std::string& closeID) {
    const SheetArgs a = readSheet(options);
    // A title alone is enough to show a sheet. Such a sheet has no button, so it answers through
    // presentationTakenAway or _NativeObj_close.
    if (a.buttons.empty() && !a.cancel && !a.title) return toErrorCallback(cbid, kDialogNotShown);  // nothing to show
    auto presenter = presentingController();
    if (!presenter) return toErrorCallback(cbid, kDialogNotShown);  // nothing to show it on
    auto sheet = platform::UIAlertController::alertControllerWithTitle(a.title.value_or(""), "",
                                                                        platform::UIAlertControllerStyleActionSheet);
    auto info = PGPopTraceInfo::infoWithType(PGPopTraceTypeAlertSheet, cbid);
    info.alertController = sheet;
    info.buttonIndexs = a.styles;
    // Tracked before the buttons are added because every block captures the serial.
    const std::uint64_t serial = tarckObj(std::move(info));

    auto weak = weakSelf<PGNativeUI>();
    auto answer = [weak, serial](long long value) {
        return [weak, serial, value](const std::shared_ptr<platform::UIAlertAction>&) {
            // A second call for the same serial finds no record in answerDialog and is ignored.
            if (auto self = weak.lock()) self->answerDialog(serial, value);
        };
    };
    if (a.cancel)
        sheet->addAction(
            platform::UIAlertAction::actionWithTitle(*a.cancel, platform::UIAlertActionStyleCancel, answer(kSheetCancelled)));
    for (const auto& b : a.buttons)
        sheet->addAction(platform::UIAlertAction::actionWithTitle(
            b.title, b.destructive ? platform::UIAlertActionStyleDestructive : platform::UIAlertActionStyleDefault,
            answer(b.answer)));

    auto source = sheetSourceView();
    auto& pop = sheet->popoverPresentationController;
    pop.sourceView = source;
    platform::CGRect rect = platform::CGRectMake(pageCoordinate(a.popover, g_slv_string_left),
                                                 pageCoordinate(a.popover, g_slv_string_top),
                                                 pageCoordinate(a.popover, g_slv_string_width),
                                                 pageCoordinate(a.popover, g_slv_string_height));
    // Without a positive width and height the whole rectangle is replaced, including the page's
    // left and top. The popover then points at the middle of the bottom edge: for a 320 by 480
    // source it is (160, 480, 1, 1).
    if (rect.size.width <= 0 || rect.size.height <= 0) {
        const platform::CGRect bounds = source ? source->frame : platform::CGRect{};
        rect = platform::CGRectMake(bounds.size.width / 2, bounds.size.height, 1, 1);
    }
    pop.sourceRect = rect;
    pop.permittedArrowDirections = 15;  // any direction
    sheet->presentationOwner = weak;
    if (!presenter->presentViewController(sheet, true, nullptr)) return toErrorCallback(cbid, kDialogNotShown);
    // An empty closeID records nothing, so that sheet cannot be closed by id.
    addNativeObject(serial, closeID, cbid, "actionsheet");
}

// Shows the sheet through the older action sheet class, which reports only a button index. A table
// of answers, built in the same order as the buttons, turns that index back into the page's
// numbering.
void PGNativeUI::showActionSheetLegacy(const nlohmann::json& options, const std::string& cbid,
                                       const std::string& closeID) {
    const SheetArgs a = readSheet(options);
    if (a.buttons.empty() && !a.cancel && !a.title) return toErrorCallback(cbid, kDialogNotShown);  // nothing to show
    // The sheet takes a single destructive title, so only the first such button gets that role;
    // later ones are added as ordinary buttons.
    auto destructive = std::find_if(a.buttons.begin(), a.buttons.end(), [](const SheetButton& b) { return b.destructive; });
    std::optional<std::string> destructiveTitle;
    if (destructive != a.buttons.end()) destructiveTitle = destructive->title;
    auto sheet = platform::UIActionSheet::initWithTitle(a.title.value_or(""), weakSelf<PGNativeUI>(), std::nullopt,
                                                        destructiveTitle);
    // Sheet button index → answer: the destructive button first, the others
    // in list order, the cancel button last.
    std::vector<long long> answers;
    // Each push must match one button in the sheet's order. For A, destructive B, C and a cancel,
    // the sheet shows B, A, C, cancel and the table is 2, 1, 3, 0.
    if (destructive != a.buttons.end()) answers.push_back(destructive->answer);
    for (auto it = a.buttons.begin(); it != a.buttons.end(); ++it) {
        // Already placed first through the initializer. When no button is destructive the iterator
        // equals end() and nothing is skipped.
        if (it == destructive) continue;
        sheet->addButtonWithTitle(it->title);
        answers.push_back(it->answer);
    }
    if (a.cancel) {
        sheet->cancelButtonIndex = sheet->addButtonWithTitle(*a.cancel);
        answers.push_back(kSheetCancelled);
    }
    auto f = callingFrame();
    sheet->showInView(f && f->contentView() ? f->contentView() : keyOrApplicationView());
    auto info = PGPopTraceInfo::infoWithType(PGPopTraceTypeActionSheet, cbid);
    info.actionSheet = sheet;
    info.buttonIndexs = a.styles;
    // Kept with the record so that actionSheetClickedButtonAtIndex can look up the answer for the
    // clicked index.
    info.sheetAnswers = std::move(answers);
    const std::uint64_t serial = tarckObj(std::move(info));
    addNativeObject(serial, closeID, cbid, "actionsheet");
}

// ---- closing by id

void PGNativeUI::_NativeObj_close(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto id = PH::getString(m.arguments, 0);
    if (!id) return;
    auto it = m_NativeObjArray.find(*id);
    if (it == m_NativeObjArray.end()) return;
    // The list is moved out and its entry erased before the loop, because untrack edits
    // m_NativeObjArray and would otherwise change the list being walked.
    const std::vector<NativeObjRecord> records = std::move(it->second);
    m_NativeObjArray.erase(it);
    // The newest first: a sheet presented over an older one under the same id
    // leaves on its own, not swept along with the older one.
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        // Dismissing a presented sheet takes everything presented above it
        // along; their owners hear of it from the platform.
        if (auto trace = m_pPopTrace.find(record->serial); trace != m_pPopTrace.end()) {
            // A copy, since untrack destroys the record; it also keeps the sheet alive while it is
            // being dismissed.
            PGPopTraceInfo info = trace->second;
            // Forgotten before it is dismissed, so anything the dismissal reports back finds no
            // record and cannot add a second answer.
            untrack(record->serial);
            if (info.actionSheet) {
                info.actionSheet->delegate.reset();
                info.actionSheet->dismissWithClickedButtonIndex(-1, true);
            }
            if (info.alertController) dismissPresented(info.alertController);
        }
        if (record->type == "actionsheet" && !record->cbid.empty()) toSucessCallback(record->cbid, -1);
    }
}

// Looks first among the system alerts, then among the tracked controllers. A dialog that has
// already answered is in neither map, so a late report about it does nothing.
void PGNativeUI::presentationTakenAway(platform::UIViewController& controller) {
    QV_ASSERT_MAIN_THREAD();
    for (auto it = presentedDialogs_.begin(); it != presentedDialogs_.end(); ++it) {
        // A record whose controller has been freed locks to null and cannot match.
        if (it->second.controller.lock().get() != &controller) continue;
        // Moved out and erased before answering, so a button block that still runs fails in
        // takePresented.
        const PresentedDialog dialog = std::move(it->second);
        presentedDialogs_.erase(it);
        toSucessCallback(dialog.cbid, dialog.sweptAnswer());
        return;
    }
    for (auto& [serial, info] : m_pPopTrace) {
        if (info.coreAlert.get() == &controller) {
            // Stops a tap that arrives later from being reported through alertViewController.
            info.coreAlert->delegate.reset();
            // answerDialog erases the entry this loop stands on; returning at once keeps the
            // invalid iterator from being advanced.
            return answerDialog(serial, kSweptAwayIndex);
        }
        if (info.alertController.get() == &controller) return answerDialog(serial, kSheetCancelled);
    }
}

// Kept also without a callback id: the dialog still leaves with its page.
void PGNativeUI::trackPresented(std::uint64_t serial, const std::shared_ptr<platform::UIViewController>& controller,
                                const std::string& cbid, std::function<nlohmann::json()> sweptAnswer, bool isAlert) {
    if (!controller) return;
    // Makes the platform report to presentationTakenAway when the dialog leaves without a button.
    // The alert, confirm and prompt paths rely on this line for it and do not set it themselves.
    controller->presentationOwner = weakSelf<PGNativeUI>();
    presentedDialogs_[serial] = PresentedDialog{controller, cbid, std::move(sweptAnswer), isAlert};
}

// erase returns 1 for the first caller and 0 afterwards, which is what limits each serial to one
// answer.
bool PGNativeUI::takePresented(std::uint64_t serial) { return presentedDialogs_.erase(serial) > 0; }

// ---- answers of tracked dialogs

void PGNativeUI::answerDialog(std::uint64_t serial, long long value) {
    auto it = m_pPopTrace.find(serial);
    if (it == m_pPopTrace.end()) return;  // already answered or closed
    // Copied because untrack destroys the record it is read from. Untracking comes before the
    // answer, so a repeated call for the same serial stops at the lookup above.
    const std::string cbid = it->second.JSCbID;
    untrack(serial);
    if (!cbid.empty()) toSucessCallback(cbid, value);
}

void PGNativeUI::didDismissWithButtonIndex(platform::UIAlertView& alertView, long long buttonIndex) {
    alertView.delegate.reset();
    auto serial = serialOf(&alertView);
    if (!serial) return;
    // A copy, because untrack removes the record before its callback id and type are used.
    const PGPopTraceInfo info = m_pPopTrace.at(*serial);
    untrack(*serial);
    if (info.JSCbID.empty() || info.type != PGPopTraceTypeAlertView) return;
    std::string text;
    // The view is still alive as the caller's argument, so the field holds the text as it was at
    // dismissal. A view without a field answers an empty message.
    if (auto field = alertView.textFieldAtIndex(0)) text = field->text;
    toSucessCallback(info.JSCbID, json{{g_slv_string_message, text}, {"index", buttonIndex}});
}

void PGNativeUI::actionSheetClickedButtonAtIndex(platform::UIActionSheet& sheet, long long buttonIndex) {
    sheet.delegate.reset();
    auto serial = serialOf(&sheet);
    if (!serial) return;
    const PGPopTraceInfo& info = m_pPopTrace.at(*serial);
    long long value = kSheetCancelled;  // a click beside a sheet (-1) cancels it
    // With a table of 2, 1, 3, 0, index 0 answers 2 and index 3 answers 0. An index outside the
    // table, on either side, keeps the cancel answer.
    if (buttonIndex >= 0 && buttonIndex < static_cast<long long>(info.sheetAnswers.size()))
        value = info.sheetAnswers[static_cast<std::size_t>(buttonIndex)];
    // info refers into the record that answerDialog erases, so it must not be used after this
    // call.
    answerDialog(*serial, value);
}

// Takes a tap on a confirm shown by showConfirmController: forgets the record, answers the page,
// then takes the controller off screen.
void PGNativeUI::alertViewController(H5CoreAlertViewController& controller, long long buttonIndex) {
    controller.delegate.reset();
    auto serial = serialOf(&controller);
    if (!serial) return;
    const PGPopTraceInfo info = m_pPopTrace.at(*serial);
    untrack(*serial);
    if (!info.JSCbID.empty()) toSucessCallback(info.JSCbID, buttonIndex);
    // The copied record keeps the controller alive until here. As it is already untracked, a
    // removal report caused by this dismissal finds nothing to answer.
    if (info.coreAlert) dismissPresented(info.coreAlert);
}

// ---- tracking

std::uint64_t PGNativeUI::tarckObj(PGPopTraceInfo info) {
    // Serials start at 1 and are not reused. They are counted apart from nextPresented_, so the
    // same number can name a dialog in each map: answerDialog takes only these, takePresented only
    // the others.
    const std::uint64_t serial = nextSerial_++;
    m_pPopTrace.emplace(serial, std::move(info));
    return serial;
}

void PGNativeUI::addNativeObject(std::uint64_t serial, const std::string& uuid, const std::string& cbid,
                                 const std::string& type) {
    if (uuid.empty()) return;
    // Several sheets may share one id; appending keeps them oldest first, the order
    // _NativeObj_close walks backwards.
    m_NativeObjArray[uuid].push_back(NativeObjRecord{serial, cbid, type});
}

std::optional<std::uint64_t> PGNativeUI::serialOf(const void* dialog) const {
    // Compares object addresses, so the dialog must still be held by its record. A dialog that was
    // untracked gives nullopt, which the delegate methods treat as already answered.
    for (const auto& [serial, info] : m_pPopTrace)
        if (info.dialog() == dialog) return serial;
    return std::nullopt;
}

void PGNativeUI::untrack(std::uint64_t serial) {
    m_pPopTrace.erase(serial);
    // The serial may stand under any id, so all lists are searched. A list left empty is removed
    // with its id, so an id stays in the map only while it has open records.
    for (auto it = m_NativeObjArray.begin(); it != m_NativeObjArray.end();) {
        std::erase_if(it->second, [serial](const NativeObjRecord& r) { return r.serial == serial; });
        it = it->second.empty() ? m_NativeObjArray.erase(it) : std::next(it);
    }
}

// Closes every tracked dialog without animation and without an answer.
void PGNativeUI::closeDialogsSilently() {
    // The records are moved out first, so whatever a dismissal reports finds empty maps and no
    // page gets an answer. The clear that follows is needed because a moved-from map has no
    // guaranteed content.
    auto open = std::move(m_pPopTrace);
    m_pPopTrace.clear();
    m_NativeObjArray.clear();
    for (auto& [serial, info] : open) {
        if (info.actionSheet) {
            info.actionSheet->delegate.reset();
            // The index has no effect on the page, since the delegate was dropped just before.
            info.actionSheet->dismissWithClickedButtonIndex(0, false);
        }
        if (info.coreAlert) {
            info.coreAlert->delegate.reset();
            dismissPresented(info.coreAlert);
        }
        if (info.alertController) dismissPresented(info.alertController);
        if (info.alertView) {
            // Without its delegate it could never answer: take it off screen too.
            info.alertView->delegate.reset();
            info.alertView->dismissWithClickedButtonIndex(0, false);
        }
    }
}

std::vector<std::shared_ptr<platform::UIViewController>> PGNativeUI::alertsOnScreen() const {
    std::vector<std::shared_ptr<platform::UIViewController>> out;
    // The map runs in serial order, so older alerts come first, matching outermost first. An alert
    // counts as on screen only while something presents it.
    for (const auto& [serial, dialog] : presentedDialogs_)
        if (auto c = dialog.controller.lock(); c && dialog.isAlert && c->presentingViewController()) out.push_back(c);
    return out;
}

void PGNativeUI::closePresentedDialogsSilently(
    const std::vector<std::shared_ptr<platform::UIViewController>>& keptAlerts) {
    // Alerts lose their records here too: one that stays visible can still be tapped, but its
    // block then fails in takePresented and answers nobody. keptAlerts must be gathered before
    // this call, because alertsOnScreen reads the map emptied here.
    auto open = std::move(presentedDialogs_);
    presentedDialogs_.clear();
    for (const auto& [serial, dialog] : open) {
        if (dialog.isAlert) continue;
        auto controller = dialog.controller.lock();
        // Already freed or no longer presented, so there is nothing to dismiss; it may have left
        // along with one dismissed earlier in this loop.
        if (!controller || !controller->presentingViewController()) continue;
        // Dropped before dismissing, so this removal is not reported back to the plugin.
        controller->presentationOwner.reset();
        dismissPresented(controller);
    }
    // An alert that went along with what left below it shows again over
    // what is left, still answering nobody.
    for (const auto& alert : keptAlerts) {
        // Still on screen, and presenting it a second time would be wrong.
        if (alert->presentingViewController()) continue;
        // The presenter is looked up anew for each alert, so each one goes over the alert shown
        // just before it and the old stacking order returns. Without a presenter the alert stays
        // off screen.
        if (auto presenter = presentingController()) presenter->presentViewController(alert, false, nullptr);
    }
}
