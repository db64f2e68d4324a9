#pragma once
// Alerts: the alert controller (alert and action-sheet styles, presented
// from a view controller) and the legacy alert view (shown on its own, with a
// delegate told about the tapped button). Tests find what is on screen and
// "tap" it through `AlertTester`; as on the device the alert goes away first
// and the action's handler or the delegate runs afterwards on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Views.hpp"

namespace platform {

// The text field of a prompt.
class UITextField : public Object {
public:
    std::string placeholder;
    std::string text;
    bool secureTextEntry = false;
};

// ---- Alert controller

enum UIAlertControllerStyle : long long { UIAlertControllerStyleActionSheet = 0, UIAlertControllerStyleAlert = 1 };
enum UIAlertActionStyle : long long {
    UIAlertActionStyleDefault = 0,
    UIAlertActionStyleCancel = 1,
    UIAlertActionStyleDestructive = 2,
};

class UIAlertAction : public Object {
public:
    using Handler = std::function<void(const std::shared_ptr<UIAlertAction>& action)>;
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style,
                                                          Handler handler = nullptr);
    const std::string& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    const Handler& handler() const { return handler_; }
    bool enabled = true;

private:
    std::string title_;
    UIAlertActionStyle style_ = UIAlertActionStyleDefault;
    Handler handler_;
};

// Where an action sheet points from when it is shown as a popover (pads).
struct UIPopoverPresentation {
    std::weak_ptr<UIView> sourceView;
    CGRect sourceRect;
    unsigned long permittedArrowDirections = 0;
};

class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                       UIAlertControllerStyle preferredStyle);
    std::string title;
    std::string message;
    UIAlertControllerStyle preferredStyle() const { return style_; }

    // Adds an action; an alert takes at most one cancel action, so a second
    // one is refused (false) and the alert stays as it was.
    bool addAction(const std::shared_ptr<UIAlertAction>& action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }

    // Only alerts carry text fields; an action sheet refuses them (false).
    bool addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configure = nullptr);
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return textFields_; }

    UIPopoverPresentation popoverPresentationController;

private:
    UIAlertControllerStyle style_ = UIAlertControllerStyleAlert;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::vector<std::shared_ptr<UITextField>> textFields_;
};

// ---- Legacy alert view

enum UIAlertViewStyle : long long {
    UIAlertViewStyleDefault = 0,
    UIAlertViewStyleSecureTextInput = 1,
    UIAlertViewStylePlainTextInput = 2,
    UIAlertViewStyleLoginAndPasswordInput = 3,
};

class UIAlertView;

// Optional methods: a delegate overrides those it answers.
class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(UIAlertView& alertView, long long buttonIndex) {}
    virtual void didDismissWithButtonIndex(UIAlertView& alertView, long long buttonIndex) {}
};

class UIAlertView : public UIView {
public:
    UIAlertView() = default;
    // The cancel button, when given, comes first and is the cancel button;
    // the other titles follow in order.
    static std::shared_ptr<UIAlertView> initWithTitle(std::string title, std::string message,
                                                      std::weak_ptr<UIAlertViewDelegate> delegate,
                                                      std::optional<std::string> cancelButtonTitle,
                                                      const std::vector<std::string>& otherButtonTitles = {});
    std::string title;
    std::string message;
    // Not retained, as on the device.
    std::weak_ptr<UIAlertViewDelegate> delegate;
    long long cancelButtonIndex = -1;

    // The new button's index.
    long long addButtonWithTitle(const std::string& title);
    long long numberOfButtons() const { return static_cast<long long>(buttons_.size()); }
    // "" for an index without a button.
    std::string buttonTitleAtIndex(long long index) const;

    UIAlertViewStyle alertViewStyle() const { return style_; }
    // Gives the alert the text fields of the style (none, one or two).
    void setAlertViewStyle(UIAlertViewStyle style);
    // nullptr for an index without a field.
    std::shared_ptr<UITextField> textFieldAtIndex(long long index) const;

    // Puts the alert on screen (the system keeps it while it is shown).
    void show();
    bool isVisible() const;
    // Takes the alert off screen; the delegate hears of the dismissal (not of
    // a click) on the main queue.
    void dismissWithClickedButtonIndex(long long buttonIndex, bool animated);

private:
    friend class AlertTester;
    void dismiss(long long buttonIndex, bool clicked);
    std::vector<std::string> buttons_;
    std::vector<std::shared_ptr<UITextField>> textFields_;
    UIAlertViewStyle style_ = UIAlertViewStyleDefault;
};

// ---- Legacy action sheet

class UIActionSheet;

// Optional methods: a delegate overrides those it answers.
class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long long buttonIndex) {}
    virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, long long buttonIndex) {}
};

// A sheet of buttons shown from a view. Buttons are numbered in the order
// they were added; the cancel and destructive buttons are marked by index.
class UIActionSheet : public UIView {
public:
    UIActionSheet() = default;
    // The destructive button, when given, comes first; the other titles
    // follow in order; the cancel button, when given, comes last.
    static std::shared_ptr<UIActionSheet> initWithTitle(std::string title,
                                                        std::weak_ptr<UIActionSheetDelegate> delegate,
                                                        std::optional<std::string> cancelButtonTitle,
                                                        std::optional<std::string> destructiveButtonTitle,
                                                        const std::vector<std::string>& otherButtonTitles = {});
    std::string title;
    // Not retained, as on the device.
    std::weak_ptr<UIActionSheetDelegate> delegate;
    long long cancelButtonIndex = -1;
    long long destructiveButtonIndex = -1;

    long long addButtonWithTitle(const std::string& title);
    long long numberOfButtons() const { return static_cast<long long>(buttons_.size()); }
    std::string buttonTitleAtIndex(long long index) const;

    // Puts the sheet on screen over `view` (the system keeps it while shown).
    void showInView(const std::shared_ptr<UIView>& view);
    bool isVisible() const;
    std::shared_ptr<UIView> shownInView() const { return shownIn_.lock(); }
    // Takes the sheet off screen; the delegate hears of the dismissal (not of
    // a click) on the main queue.
    void dismissWithClickedButtonIndex(long long buttonIndex, bool animated);

private:
    friend class AlertTester;
    void dismiss(long long buttonIndex, bool clicked);
    std::vector<std::string> buttons_;
    std::weak_ptr<UIView> shownIn_;
};

// ---- Test handle

class AlertTester {
public:
    // The alert controller presented from the key window's controllers (the
    // innermost when several are), with the controller that presented it.
    // Walks from `root` instead when given.
    static std::shared_ptr<UIAlertController> presentedAlert(std::shared_ptr<UIViewController> root = nullptr,
                                                             std::shared_ptr<UIViewController>* presenter = nullptr);
    // Taps an enabled action of the presented alert: the alert is dismissed,
    // then the handler runs on the main queue. False when nothing was tapped.
    static bool tapAction(const std::string& title, std::shared_ptr<UIViewController> root = nullptr);
    static bool tapActionAtIndex(std::size_t index, std::shared_ptr<UIViewController> root = nullptr);

    // Alert views on screen, the most recently shown last (on top).
    static std::vector<std::shared_ptr<UIAlertView>> visibleAlertViews();
    // Taps a button of the top alert view: it goes off screen, then the
    // delegate hears the click and the dismissal on the main queue.
    static bool tapAlertViewButton(const std::string& title);
    static bool tapAlertViewButtonAtIndex(long long index);

    // Action sheets on screen, the most recently shown last (on top).
    static std::vector<std::shared_ptr<UIActionSheet>> visibleActionSheets();
    // Taps a button of the top action sheet: it goes off screen, then the
    // delegate hears the click and the dismissal on the main queue.
    static bool tapActionSheetButton(const std::string& title);
    static bool tapActionSheetButtonAtIndex(long long index);

    // A tap outside the dialog on top. An action sheet without a button has
    // nothing else to take it away, so it goes: the presented alert
    // controller (as `presentedAlert` finds it) through `dismissFromOutside`,
    // the top legacy sheet as a click at its cancel index (-1). Anything else
    // stays; false then.
    static bool tapOutsideAlert(std::shared_ptr<UIViewController> root = nullptr);
    static bool tapOutsideActionSheet();

    // Takes every alert view and action sheet off screen without telling anybody.
    static void reset();
};

}  // namespace platform
