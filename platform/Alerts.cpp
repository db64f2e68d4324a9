/*
 * Models alert controllers, the older alert views and action sheets, and the test calls that tap
 * them. Controllers are found through the presentations of a view controller or the key window,
 * while the older views live in two lists that hold whatever is on screen. Closing a view takes it
 * off its list at once, but its delegate hears of it on a later turn of the main queue. Action
 * handlers are queued the same way, so a test has to run the main loop after a tap before it
 * checks the effects.
 */
#include "platform/Alerts.hpp"

#include <algorithm>

#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace platform {

namespace {

// The alert views the system shows, oldest first. Main thread only.
std::vector<std::shared_ptr<UIAlertView>>& shownAlertViews() {
    // Allocated once and never freed, so the list stays valid while other statics are destroyed at
    // exit.
    static auto* shown = new std::vector<std::shared_ptr<UIAlertView>>();
    return *shown;
}

// The action sheets the system shows, oldest first. Main thread only.
std::vector<std::shared_ptr<UIActionSheet>>& shownActionSheets() {
    static auto* shown = new std::vector<std::shared_ptr<UIActionSheet>>();
    return *shown;
}

// Whether `item` is among `shown` (alert views or action sheets).
template <class Shown>
bool isAmong(const std::vector<std::shared_ptr<Shown>>& shown, const Shown* item) {
    // Compares addresses, so two views with equal texts stay distinct.
    return std::any_of(shown.begin(), shown.end(), [item](const auto& s) { return s.get() == item; });
}

// Takes `item` off `shown`, then runs `tell` with it on the main queue: the
// system holds it until its delegate has heard of it. Nothing happens when
// it is not shown.
template <class Shown, class Tell>
void takeOffScreen(std::vector<std::shared_ptr<Shown>>& shown, const Shown* item, Tell tell) {
    auto it = std::find_if(shown.begin(), shown.end(), [item](const auto& s) { return s.get() == item; });
    if (it == shown.end()) return;
    // Copied before the erase, as the list may hold the last reference and the caller is usually a
    // method of this very view.
    std::shared_ptr<Shown> held = *it;
    shown.erase(it);
    // By the time the delegate is told, the view no longer counts as visible, so the delegate may
    // show it again.
    MainLoop::shared().async([held, tell = std::move(tell)] { tell(*held); });
}

}  // namespace

// ---- Alert controller

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::string title, UIAlertActionStyle style,
                                                              Handler handler) {
    auto action = std::make_shared<UIAlertAction>();
    action->title_ = std::move(title);
    action->style_ = style;
    action->handler_ = std::move(handler);
    return action;
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                               UIAlertControllerStyle preferredStyle) {
    auto alert = std::make_shared<UIAlertController>();
    alert->title = std::move(title);
    alert->message = std::move(message);
    alert->style_ = preferredStyle;
    return alert;
}

// Refuses a null action and a second cancel action by returning false, and the actions already
// added stay as they are. Other styles may repeat.
bool UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action) return false;
    if (action->style() == UIAlertActionStyleCancel &&
        std::any_of(actions_.begin(), actions_.end(),
                    [](const auto& a) { return a->style() == UIAlertActionStyleCancel; }))
        return false;
    actions_.push_back(action);
    return true;
}

// Only the alert style takes text fields. The configuration runs before the field is stored, so
// the controller's list does not contain it yet during that call.
bool UIAlertController::addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configure) {
    if (style_ != UIAlertControllerStyleAlert) return false;
    auto field = std::make_shared<UITextField>();
    if (configure) configure(*field);
    textFields_.push_back(std::move(field));
    return true;
}

// ---- Legacy alert view

std::shared_ptr<UIAlertView> UIAlertView::initWithTitle(std::string title, std::string message,
                                                        std::weak_ptr<UIAlertViewDelegate> delegate,
                                                        std::optional<std::string> cancelButtonTitle,
                                                        const std::vector<std::string>& otherButtonTitles) {
    auto alert = std::make_shared<UIAlertView>();
    alert->title = std::move(title);
    alert->message = std::move(message);
    alert->delegate = std::move(delegate);
    // The cancel button goes first: with cancel "No" and others "A" and "B" the indexes are 0, 1
    // and 2. Without a cancel title cancelButtonIndex keeps its default and the others start at 0.
    if (cancelButtonTitle) alert->cancelButtonIndex = alert->addButtonWithTitle(*cancelButtonTitle);
    for (const auto& t : otherButtonTitles) alert->addButtonWithTitle(t);
    return alert;
}

long long UIAlertView::addButtonWithTitle(const std::string& title) {
    buttons_.push_back(title);
    // The button was just appended, so the last index is its own.
    return numberOfButtons() - 1;
}

// An index outside the buttons gives an empty text, so callers may pass one they have not checked.
std::string UIAlertView::buttonTitleAtIndex(long long index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[static_cast<std::size_t>(index)] : std::string();
}

void UIAlertView::setAlertViewStyle(UIAlertViewStyle style) {
    style_ = style;
    // Setting a style starts over with new fields, even when the style is the same, so text typed
    // before is gone from the view.
    textFields_.clear();
    auto field = [this](bool secure) {
        auto f = std::make_shared<UITextField>();
        f->secureTextEntry = secure;
        textFields_.push_back(std::move(f));
    };
    switch (style) {
    case UIAlertViewStyleDefault: break;
    case UIAlertViewStyleSecureTextInput: field(true); break;
    case UIAlertViewStylePlainTextInput: field(false); break;
    // The order is fixed: index 0 is the plain login field and index 1 the secure password field.
    case UIAlertViewStyleLoginAndPasswordInput:
        field(false);
        field(true);
        break;
    }
}

std::shared_ptr<UITextField> UIAlertView::textFieldAtIndex(long long index) const {
    return index >= 0 && index < static_cast<long long>(textFields_.size()) ? textFields_[static_cast<std::size_t>(index)]
                                                                            : nullptr;
}

void UIAlertView::show() {
    // A repeated call neither lists the view twice nor moves it to the top.
    if (isVisible()) return;
    // The list shares ownership, so the view lives on while shown even if its creator lets go. The
    // view itself must be owned by a shared_ptr for shared_from_this to work.
    shownAlertViews().push_back(std::static_pointer_cast<UIAlertView>(shared_from_this()));
}

bool UIAlertView::isVisible() const { return isAmong(shownAlertViews(), this); }

// Closing from code is not a click, so the delegate hears only of the dismissal. The second
// parameter has no effect here.
void UIAlertView::dismissWithClickedButtonIndex(long long buttonIndex, bool) { dismiss(buttonIndex, false); }

// With `clicked` set the delegate hears first of the click, then of the dismissal, both in the
// same queued block. A view that is not shown is ignored, so closing it twice reports once.
void UIAlertView::dismiss(long long buttonIndex, bool clicked) {
    takeOffScreen(shownAlertViews(), this, [buttonIndex, clicked](UIAlertView& alert) {
        if (clicked)
            if (auto d = alert.delegate.lock()) d->clickedButtonAtIndex(alert, buttonIndex);
        // Looked up again: the click may have cleared the delegate.
        if (auto d = alert.delegate.lock()) d->didDismissWithButtonIndex(alert, buttonIndex);
    });
}

// ---- Legacy action sheet

std::shared_ptr<UIActionSheet> UIActionSheet::initWithTitle(std::string title,
                                                            std::weak_ptr<UIActionSheetDelegate> delegate,
                                                            std::optional<std::string> cancelButtonTitle,
                                                            std::optional<std::string> destructiveButtonTitle,
                                                            const std::vector<std::string>& otherButtonTitles) {
    auto sheet = std::make_shared<UIActionSheet>();
    sheet->title = std::move(title);
    sheet->delegate = std::move(delegate);
    // Unlike the alert view, the sheet puts its cancel button last: destructive "Delete", other
    // "A" and cancel "Close" get the indexes 0, 1 and 2. The order of these three steps decides
    // the indexes delegates receive.
    if (destructiveButtonTitle) sheet->destructiveButtonIndex = sheet->addButtonWithTitle(*destructiveButtonTitle);
    for (const auto& t : otherButtonTitles) sheet->addButtonWithTitle(t);
    if (cancelButtonTitle) sheet->cancelButtonIndex = sheet->addButtonWithTitle(*cancelButtonTitle);
    return sheet;
}

long long UIActionSheet::addButtonWithTitle(const std::string& title) {
    buttons_.push_back(title);
    return numberOfButtons() - 1;
}

std::string UIActionSheet::buttonTitleAtIndex(long long index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[static_cast<std::size_t>(index)] : std::string();
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>& view) {
    // A second call while the sheet is up changes nothing, not even the view it is shown in.
    if (isVisible()) return;
    shownIn_ = view;
    shownActionSheets().push_back(std::static_pointer_cast<UIActionSheet>(shared_from_this()));
}

bool UIActionSheet::isVisible() const { return isAmong(shownActionSheets(), this); }

void UIActionSheet::dismissWithClickedButtonIndex(long long buttonIndex, bool) { dismiss(buttonIndex, false); }

// Works as for alert views: off the list now, click and then dismissal reported later.
void UIActionSheet::dismiss(long long buttonIndex, bool clicked) {
    takeOffScreen(shownActionSheets(), this, [buttonIndex, clicked](UIActionSheet& sheet) {
        if (clicked)
            if (auto d = sheet.delegate.lock()) d->actionSheetClickedButtonAtIndex(sheet, buttonIndex);
        // The delegate is locked afresh, since the click may have released or replaced it.
        if (auto d = sheet.delegate.lock()) d->actionSheetDidDismissWithButtonIndex(sheet, buttonIndex);
    });
}

// ---- Test handle

std::shared_ptr<UIAlertController> AlertTester::presentedAlert(std::shared_ptr<UIViewController> root,
                                                               std::shared_ptr<UIViewController>* presenter) {
    // Stays empty when there is neither a root nor a key window, and the search then ends with
    // null. A given root takes the place of the window entirely.
    std::vector<UIPresentation> shown;
    if (root) {
        shown = presentationsFrom(root);
    } else if (auto window = UIApplication::shared().keyWindow()) {
        shown = window->presentations();
    }
    // Searched from the back, so of several alerts the last one listed is found. Other presented
    // controllers are skipped by the cast.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (auto alert = std::dynamic_pointer_cast<UIAlertController>(it->presented)) {
            // Written only when an alert is found; otherwise the caller's pointer keeps its value.
            if (presenter) *presenter = it->presenter;
            return alert;
        }
    return nullptr;
}

namespace {

// The shared path of both action taps: find the alert, let `pick` choose an action, close the
// alert, then queue the handler. Any refusal comes before the closing, so a false result leaves
// the alert on screen.
bool tap(const std::shared_ptr<UIViewController>& root,
         const std::function<std::shared_ptr<UIAlertAction>(const std::vector<std::shared_ptr<UIAlertAction>>&)>& pick) {
    std::shared_ptr<UIViewController> presenter;
    auto alert = AlertTester::presentedAlert(root, &presenter);
    if (!alert || !presenter) return false;
    auto action = pick(alert->actions());
    if (!action || !action->enabled) return false;
    presenter->dismissViewController();
    // The alert stays alive until the handler has read its text fields.
    MainLoop::shared().async([alert, action] {
        // An action without a handler still closes the alert and counts as tapped.
        if (action->handler()) action->handler()(action);
    });
    // True means the tap was accepted; the handler has not run yet.
    return true;
}

// The newest of `shown` (alert views or action sheets) when it has a button
// at `index`.
template <class Shown>
std::shared_ptr<Shown> topWithButton(const std::vector<std::shared_ptr<Shown>>& shown, long long index) {
    // Only the newest view can be tapped, even if an older one has the button. The range check
    // also turns the -1 of topButtonTitled into a miss.
    if (shown.empty() || index < 0 || index >= shown.back()->numberOfButtons()) return nullptr;
    return shown.back();
}

// The index of the first button titled `title` of the newest of `shown`; -1
// when there is none.
template <class Shown>
long long topButtonTitled(const std::vector<std::shared_ptr<Shown>>& shown, const std::string& title) {
    if (shown.empty()) return -1;
    const auto& top = shown.back();
    // Scans upwards, so with equal titles the lowest index wins.
    for (long long i = 0; i < top->numberOfButtons(); ++i)
        if (top->buttonTitleAtIndex(i) == title) return i;
    return -1;
}

}  // namespace

bool AlertTester::tapAction(const std::string& title, std::shared_ptr<UIViewController> root) {
    // The return type is spelled out because the two returns have different types. Capturing by
    // reference is fine, as tap() calls the function before it returns.
    return tap(root, [&](const auto& actions) -> std::shared_ptr<UIAlertAction> {
        for (const auto& a : actions)
            if (a->title() == title) return a;
        return nullptr;
    });
}

bool AlertTester::tapActionAtIndex(std::size_t index, std::shared_ptr<UIViewController> root) {
    // An index past the last action gives null, which tap() refuses.
    return tap(root, [&](const auto& actions) { return index < actions.size() ? actions[index] : nullptr; });
}

// Returns a copy, so a test can walk it while views are being closed.
std::vector<std::shared_ptr<UIAlertView>> AlertTester::visibleAlertViews() { return shownAlertViews(); }

bool AlertTester::tapAlertViewButtonAtIndex(long long index) {
    auto top = topWithButton(shownAlertViews(), index);
    // Passes true for a click, which is what sets a user's tap apart from closing the view from
    // code.
    if (top) top->dismiss(index, true);
    return top != nullptr;
}

bool AlertTester::tapAlertViewButton(const std::string& title) {
    // A title that is not found becomes index -1, which the call below refuses, so the result is
    // false.
    return tapAlertViewButtonAtIndex(topButtonTitled(shownAlertViews(), title));
}

std::vector<std::shared_ptr<UIActionSheet>> AlertTester::visibleActionSheets() { return shownActionSheets(); }

bool AlertTester::tapActionSheetButtonAtIndex(long long index) {
    auto top = topWithButton(shownActionSheets(), index);
    if (top) top->dismiss(index, true);
    return top != nullptr;
}

bool AlertTester::tapActionSheetButton(const std::string& title) {
    return tapActionSheetButtonAtIndex(topButtonTitled(shownActionSheets(), title));
}

bool AlertTester::tapOutsideAlert(std::shared_ptr<UIViewController> root) {
    auto alert = presentedAlert(std::move(root));
    // Only an action sheet without any actions closes this way. An alert-style controller, or a
    // sheet that offers a choice, stays open.
    if (!alert || alert->preferredStyle() != UIAlertControllerStyleActionSheet || !alert->actions().empty())
        return false;
    return alert->dismissFromOutside();
}

bool AlertTester::tapOutsideActionSheet() {
    auto& shown = shownActionSheets();
    // As with controllers, a sheet with buttons ignores the tap, and only the newest sheet is
    // considered.
    if (shown.empty() || shown.back()->numberOfButtons() > 0) return false;
    auto top = shown.back();
    // Reported as a click on the cancel index although the sheet has no buttons, so the delegate
    // gets an index with no title behind it.
    top->dismiss(top->cancelButtonIndex, true);
    return true;
}

void AlertTester::reset() {
    // Delegates are not told about views dropped here. Reports already queued still run, as each
    // block holds its own reference to its view.
    shownAlertViews().clear();
    shownActionSheets().clear();
}

}  // namespace platform
