#pragma once
// The in-memory view tree: views with frames, visibility, alpha and
// subviews in z-order; view controllers, navigation controllers and windows.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ObjectRuntime.hpp"

namespace platform {

struct CGPoint {
    double x = 0, y = 0;
};
struct CGSize {
    double width = 0, height = 0;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect& o) const {
        return origin.x == o.origin.x && origin.y == o.origin.y && size.width == o.size.width &&
               size.height == o.size.height;
    }
};
inline CGRect CGRectMake(double x, double y, double w, double h) { return CGRect{{x, y}, {w, h}}; }

// The device's main screen and the idiom of the interface shown on it, as
// the device settings give them (platform/Device.hpp).
enum UIUserInterfaceIdiom : long long { UIUserInterfaceIdiomPhone = 0, UIUserInterfaceIdiomPad = 1 };

class UIScreen {
public:
    static UIScreen& mainScreen();
    CGRect bounds() const;
    long long userInterfaceIdiom() const;
    // The major version of the system the application runs on.
    int systemMajorVersion() const;
};

// How a view follows its superview's size changes (bits may be combined).
enum UIViewAutoresizing : unsigned long {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleWidth = 1u << 1,
    UIViewAutoresizingFlexibleHeight = 1u << 4,
};

class UIViewController;

// The page frame whose call runs on this thread, "" outside page calls. What
// is made while a page call runs (views, controllers) is marked with it as
// the page that put it on screen; the listings of what is shown read it.
const std::string& currentPageFrame();
// The callback ids of the page call running on this thread that answer once
// (none outside page calls): what the call puts on screen is marked with them
// as the call it answers.
const std::vector<std::string>& currentPageCallbacks();
// Marks the calls made while it lives as those of page frame `frameID`, and
// of the page call answered on `callbackIds` (none: of no call).
class PageFrameScope {
public:
    explicit PageFrameScope(std::string frameID, std::vector<std::string> callbackIds = {});
    ~PageFrameScope();
    PageFrameScope(const PageFrameScope&) = delete;
    PageFrameScope& operator=(const PageFrameScope&) = delete;

private:
    std::string saved_;
    std::vector<std::string> savedCallbacks_;
};

class UIView : public Object {
public:
    UIView() = default;
    explicit UIView(CGRect frame) : frame(frame) {}

    CGRect frame;
    unsigned long autoresizingMask = UIViewAutoresizingNone;
    bool userInteractionEnabled = true;
    bool hidden = false;
    double alpha = 1.0;
    std::string backgroundColor;  // CSS text, "" when clear
    std::string tag;               // free text for tests and look-ups
    double cornerRadius = 0;       // the layer's corner radius
    bool clipsToBounds = false;
    double transformRotation = 0;  // the view's transform: a rotation in radians
    // The page frame that made the view ("" for the application's own), and
    // the callback ids of the page call it answers (none when no call).
    std::string pageFrameID = currentPageFrame();
    std::vector<std::string> pageCallbackIds = currentPageCallbacks();
    // What a page dialog is, as the plugin that shows it names it ("alert",
    // "confirm", "prompt"); "" when unnamed.
    std::string dialogKind;

    CGPoint center() const { return {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2}; }
    void setCenter(CGPoint c) {
        frame.origin = {c.x - frame.size.width / 2, c.y - frame.size.height / 2};
    }

    // Lays out the subviews; views that arrange their content override it.
    // After `setNeedsLayout` (not from a constructor: the view must already
    // be owned by a shared pointer) one pass runs on the main queue, however
    // many requests came before it, or earlier through `layoutIfNeeded`.
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    void layoutIfNeeded();

    void addSubview(const std::shared_ptr<UIView>& view);
    void insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    // The controller whose view this is (the next responder on the device);
    // nullptr for a view no controller made.
    std::shared_ptr<UIViewController> viewController() const;

private:
    friend class UIViewController;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIView> superview_;
    std::weak_ptr<Object> controller_;
    bool needsLayout_ = false;
};

class UINavigationController;

// A button of a navigation bar. Its action stands for the target and
// selector; tests press the button through `tap`.
class UIBarButtonItem : public Object {
public:
    using Action = std::function<void()>;
    static std::shared_ptr<UIBarButtonItem> initWithTitle(std::string title, Action action);
    // An item showing a view of its own (whose controls send the actions).
    static std::shared_ptr<UIBarButtonItem> initWithCustomView(std::shared_ptr<UIView> view);
    std::string title;
    bool enabled = true;
    std::shared_ptr<UIView> customView;
    bool isAccessibilityElement = false;
    std::string accessibilityLabel;
    const Action& action() const { return action_; }
    // Runs the action when the button is enabled and has one; false otherwise.
    bool tap() const;

private:
    Action action_;
};

// What a controller shows in the navigation bar while it is on top.
struct UINavigationItem {
    std::string title;
    std::shared_ptr<UIView> titleView;  // shown in place of the title when set
    std::shared_ptr<UIBarButtonItem> leftBarButtonItem;
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem;
};

// How a presented controller covers its presenter.
enum UIModalPresentationStyle : long long {
    UIModalPresentationFullScreen = 0,
    UIModalPresentationPageSheet = 1,
    UIModalPresentationFormSheet = 2,
    UIModalPresentationCurrentContext = 3,
    UIModalPresentationCustom = 4,
    UIModalPresentationOverFullScreen = 5,
    UIModalPresentationOverCurrentContext = 6,
    UIModalPresentationPopover = 7,
    UIModalPresentationNone = -1,
    UIModalPresentationAutomatic = -2,
};

// The owner of a presented controller (a plugin, a connector): told, on the
// main queue, when the controller left the screen without any action of its
// own, so that whoever waits on it hears its cancel answer. That happens when
// a controller below it is dismissed, which takes everything presented above
// along, or when the user dismisses it from outside (`dismissFromOutside`).
// A controller dismissed itself, or by its presenter, tells nobody.
class UIPresentationOwner {
public:
    virtual ~UIPresentationOwner() = default;
    virtual void presentationTakenAway(UIViewController& controller) = 0;
};

class UIViewController : public Object {
public:
    ~UIViewController() override = default;

    // The controller's view, made by loadView/viewDidLoad on first access.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    virtual void viewDidLoad() {}

    // Status bar and home indicator preferences, read by the system.
    virtual bool prefersStatusBarHidden() { return false; }
    virtual long long preferredStatusBarStyle() { return 0; }
    virtual int preferredStatusBarUpdateAnimation() { return 1; }
    virtual bool prefersHomeIndicatorAutoHidden() { return false; }
    // Whether the controller has the appearance-update methods (a controller
    // built for an old system may not).
    virtual bool respondsToStatusBarAppearanceUpdate() const { return true; }
    // Asks the system to read the status bar preferences again; they take
    // effect when this controller is the one the key window shows.
    void setNeedsStatusBarAppearanceUpdate();
    void setNeedsUpdateOfHomeIndicatorAutoHidden() { ++homeIndicatorUpdates; }
    int statusBarAppearanceUpdates = 0;
    int homeIndicatorUpdates = 0;

    // Rotation.
    virtual bool shouldAutorotate() { return true; }
    virtual unsigned long supportedInterfaceOrientations() { return 1u << 1; }
    virtual bool shouldAutorotateToInterfaceOrientation(long long orientation) { return orientation == 1; }
    virtual void willAnimateRotationToInterfaceOrientation(long long orientation, double duration) {}
    virtual void didReceiveMemoryWarning() { ++memoryWarnings; }
    int memoryWarnings = 0;

    std::weak_ptr<UINavigationController> navigationController;
    bool automaticallyAdjustsScrollViewInsets = true;
    // The page frame that made the controller ("" for the application's
    // own), and the callback ids of the page call it answers (none when no call).
    std::string pageFrameID = currentPageFrame();
    std::vector<std::string> pageCallbackIds = currentPageCallbacks();
    // What a page dialog is, as the plugin that shows it names it ("alert",
    // "confirm", "prompt"); "" when unnamed.
    std::string dialogKind;

    // The controller's title and its navigation bar items.
    std::string title;
    UINavigationItem navigationItem;

    // Presentation.
    using Completion = std::function<void()>;
    // Presents `vc` over this controller. As on the device, a controller
    // already presenting another one, or a `vc` that is already presented,
    // refuses: false, and `completion` never runs. Otherwise `vc` is the
    // presented controller at once and `completion` runs on the main queue
    // afterwards (when the transition would have finished).
    bool presentViewController(const std::shared_ptr<UIViewController>& vc, bool animated, Completion completion);
    // Shows `vc` at once, replacing whatever this controller presented.
    void presentViewController(const std::shared_ptr<UIViewController>& vc);
    // Dismisses what this controller presents (with everything presented
    // above it); called on a presented controller that presents nothing, its
    // presenter dismisses it. `completion` runs on the main queue afterwards,
    // also when there was nothing to dismiss.
    void dismissViewControllerAnimated(bool animated, Completion completion);
    void dismissViewController();
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
    UIModalPresentationStyle modalPresentationStyle = UIModalPresentationAutomatic;
    // Told when this controller is taken off screen without an action of its
    // own (see `UIPresentationOwner`). Not retained.
    std::weak_ptr<UIPresentationOwner> presentationOwner;
    // Runs on the main queue once this controller was taken off screen
    // without an action of its own; it tells `presentationOwner`. System
    // controllers with a cancel path of their own (choosers, pickers, the
    // share sheet) take it instead.
    virtual void presentationTakenAway();
    // The user dismisses this presented controller from outside it (a tap
    // beside it): its presenter dismisses it, with everything above, and
    // each of them is told `presentationTakenAway`. False when it is not
    // presented.
    bool dismissFromOutside();
    // Whether the latest presentation or dismissal by this controller was animated.
    bool lastTransitionAnimated = false;

    // The controller whose preferences the system reads for the status bar
    // and orientation: the presented controller, or for a navigation
    // controller its top controller, followed down to the end.
    std::shared_ptr<UIViewController> showingViewController();

private:
    std::shared_ptr<UIView> view_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
};

class UINavigationController : public UIViewController {
public:
    static std::shared_ptr<UINavigationController> withRoot(const std::shared_ptr<UIViewController>& root);
    void pushViewController(const std::shared_ptr<UIViewController>& vc);
    // Takes the top controller off the stack and answers it; the root stays
    // (nullptr then).
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    std::shared_ptr<UIViewController> topViewController() const {
        return stack_.empty() ? nullptr : stack_.back();
    }
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
    bool navigationBarHidden = false;
    // The bar along the top: 44 points high, as wide as the screen, made on
    // first use (the items of the top controller's navigation item show in it).
    std::shared_ptr<UIView> navigationBar() {
        if (!navigationBar_)
            navigationBar_ = std::make_shared<UIView>(CGRectMake(0, 0, UIScreen::mainScreen().bounds().size.width, 44));
        return navigationBar_;
    }

    // Navigation controllers ask their top controller for rotation (see the
    // shell's extension); the default behaviour is the base class's.
    void viewDidLoad() override;
    void willAnimateRotationToInterfaceOrientation(long long orientation, double duration) override;
    void didReceiveMemoryWarning() override;

private:
    std::vector<std::shared_ptr<UIViewController>> stack_;
    std::shared_ptr<UIView> navigationBar_;
};

// The controllers from `root` on, each followed by the controller it
// presents, root first (empty for a null root). The walk ends at a
// controller that presents nothing (or itself), and after 64 steps so that
// a cycle cannot hang the system.
std::vector<std::shared_ptr<UIViewController>> presentationChain(const std::shared_ptr<UIViewController>& root);
// The same walk, but a navigation controller that presents nothing is
// followed by its top controller: the controllers the user sees, outermost
// first.
std::vector<std::shared_ptr<UIViewController>> presentationChainThroughNavigation(
    const std::shared_ptr<UIViewController>& root);
// The last controller of `root`'s presentation chain (navigation
// controllers' stacks not entered): the one that presents nothing, where
// anything new is presented. Null for a null root.
std::shared_ptr<UIViewController> innermostPresented(const std::shared_ptr<UIViewController>& root);

// One controller presenting another.
struct UIPresentation {
    std::shared_ptr<UIViewController> presenter;
    std::shared_ptr<UIViewController> presented;
};

// The chain of presentations from `root` (through navigation controllers'
// top controllers), outermost first.
std::vector<UIPresentation> presentationsFrom(const std::shared_ptr<UIViewController>& root);

class UIWindow : public UIView {
public:
    explicit UIWindow(CGRect frame) : UIView(frame) {}
    std::shared_ptr<UIViewController> rootViewController() const { return root_; }
    void setRootViewController(const std::shared_ptr<UIViewController>& vc);
    // Becomes the key window and loads its root controller's view into it.
    void makeKeyAndVisible();
    bool isKeyWindow() const { return key_; }
    // What the window shows presented, outermost first: the chain from the
    // root controller (through navigation controllers' top controllers), then
    // the chains from controllers whose views were added to the window's view
    // tree themselves, back to front. Each controller is walked once.
    std::vector<UIPresentation> presentations() const;
    // The interface style forced on the window: 0 unspecified (the user's
    // choice holds), 1 light, 2 dark.
    long long overrideUserInterfaceStyle = 0;

private:
    std::shared_ptr<UIViewController> root_;
    bool key_ = false;
};

}  // namespace platform
