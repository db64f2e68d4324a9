/*
 * Holds the state the system would keep for a running application and passes simulated system
 * events to its delegate and root controller. UIApplicationMain installs the delegate, launches it
 * and then hands control to the run hook or the main loop. Later events enter by name through
 * deliverEvent, which calls the receiver, posts a notification for state changes and answers in
 * JSON. The background task table is guarded by its own mutex, while the delegate, windows, run
 * hook and status bar fields have no lock.
 */
#include "platform/UIApplication.hpp"

#include <algorithm>

#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Views.hpp"

namespace platform {

// The instance is created on first use and never deleted, so references to it stay valid even
// while other static objects are being destroyed at exit.
UIApplication& UIApplication::shared() {
    static UIApplication* app = new UIApplication();
    return *app;
}

void UIApplication::setStatusBarHidden(bool hidden, int animation) {
    statusBarHidden_ = hidden;
    lastStatusBarAnimation_ = animation;
}

namespace {
// As on the device, observers hear each state change after the delegate did.
void postStateNotification(const char* name) {
    NotificationCenter::defaultCenter().post(name, &UIApplication::shared());
}
}  // namespace

// The local copy of the delegate keeps it alive through the call even if a handler replaces it or
// calls reset(). Without a delegate every event is refused, including those that go to the root
// controller.
nlohmann::json UIApplication::deliverEvent(const std::string& name, const nlohmann::json& event) {
    auto d = delegate_;
    if (!d) return nlohmann::json{{"error", "no application delegate"}};
    // Anything but an object becomes an empty one, because value() throws on other JSON types;
    // missing fields then fall back to their defaults.
    const nlohmann::json ev = event.is_object() ? event : nlohmann::json::object();
    // For state changes a null result means the event was delivered, which callers can tell apart
    // from an {"error": text} object.
    if (name == "background") {
        d->applicationDidEnterBackground();
        postStateNotification("UIApplicationDidEnterBackgroundNotification");
        return nullptr;
    }
    if (name == "foreground") {
        d->applicationWillEnterForeground();
        postStateNotification("UIApplicationWillEnterForegroundNotification");
        return nullptr;
    }
    if (name == "resignActive") {
        d->applicationWillResignActive();
        postStateNotification("UIApplicationWillResignActiveNotification");
        return nullptr;
    }
    if (name == "becomeActive") {
        d->applicationDidBecomeActive();
        postStateNotification("UIApplicationDidBecomeActiveNotification");
        return nullptr;
    }
    if (name == "terminate") {
        d->applicationWillTerminate();
        postStateNotification("UIApplicationWillTerminateNotification");
        return nullptr;
    }
    if (name == "openURL") {
        auto url = ev.find("url");
        if (url == ev.end() || !url->is_string()) return nlohmann::json{{"error", "openURL needs a \"url\" string"}};
        return d->openURL(url->get<std::string>(), ev.value("options", nlohmann::json::object()));
    }
    if (name == "shortcut") {
        bool completed = false;
        bool answer = false;
        d->performActionForShortcutItem(ev.value("item", nlohmann::json::object()), [&](bool ok) {
            completed = true;
            answer = ok;
        });
        return nlohmann::json{{"completed", completed}, {"succeeded", answer}};
    }
    if (name == "userActivity") {
        bool restored = false;
        bool handled = d->continueUserActivity(ev.value("activity", nlohmann::json::object()),
                                               [&](const nlohmann::json&) { restored = true; });
        return nlohmann::json{{"handled", handled}, {"restorationHandlerCalled", restored}};
    }
    // These two events go to the root controller of the key window. The window is held weakly by
    // the application, so it may be gone by now, which gives the same error as a window without a
    // root.
    if (name == "memoryWarning" || name == "rotate") {
        auto window = keyWindow();
        auto root = window ? window->rootViewController() : nullptr;
        if (!root) return nlohmann::json{{"error", "no root view controller"}};
        if (name == "memoryWarning") {
            root->didReceiveMemoryWarning();
            postStateNotification("UIApplicationDidReceiveMemoryWarningNotification");
            return nullptr;
        }
        // The type is tested before the value is read, and the range keeps the shift below within
        // four known bits.
        auto o = ev.find("orientation");
        if (o == ev.end() || !o->is_number_integer() || o->get<long long>() < 1 || o->get<long long>() > 4)
            return nlohmann::json{{"error", "rotate needs an integer \"orientation\" from 1 to 4"}};
        long long orientation = o->get<long long>();
        unsigned long mask = root->supportedInterfaceOrientations();
        // Bit n of a mask stands for orientation n. With a root mask of 26 (bits 1, 3 and 4) and a
        // delegate mask of 2, only bit 1 is left: orientation 1 passes and 3 answers {"rotated":
        // false}. A delegate mask of 0 leaves the root's mask as it is.
        if (unsigned long appMask = d->supportedInterfaceOrientationsForWindow(window)) mask &= appMask;
        if (!root->shouldAutorotate() || (mask & (1ul << orientation)) == 0)
            return nlohmann::json{{"rotated", false}};
        // The new orientation is stored before the controller is called, so code in its callback
        // already reads the new value. Rotating to the current orientation still calls the
        // controller and answers true, but posts no notification.
        const bool changed = statusBarOrientation_ != orientation;
        statusBarOrientation_ = orientation;
        auto duration = ev.find("duration");
        root->willAnimateRotationToInterfaceOrientation(
            orientation, duration != ev.end() && duration->is_number() ? duration->get<double>() : 0.3);
        if (changed) postStateNotification("UIApplicationDidChangeStatusBarOrientationNotification");
        return nlohmann::json{{"rotated", true}};
    }
    return nlohmann::json{{"error", "unknown event \"" + name + "\""}};
}

// A top inset of 0 gives 20 and one of 44 gives 44, while a hidden bar gives 0 on either device.
double UIApplication::statusBarHeight() const {
    if (statusBarHidden_) return 0;
    return std::max(20.0, Device::currentDevice().profile().safeAreaInsets.top);
}

void UIApplication::updateStatusBarAppearance(UIViewController& controller) {
    auto window = keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    // Compared by address: a controller that is not the one being shown leaves the status bar
    // untouched.
    if (!root || root->showingViewController().get() != &controller) return;
    statusBarHidden_ = controller.prefersStatusBarHidden();
    statusBarStyle_ = controller.preferredStatusBarStyle();
}

// nextBackgroundTask_ is deliberately not rewound: an identifier from before the reset can then
// never end a task begun after it.
void UIApplication::reset() {
    delegate_.reset();
    statusBarHidden_ = false;
    lastStatusBarAnimation_ = 0;
    statusBarStyle_ = 0;
    statusBarOrientation_ = 1;
    networkActivityIndicatorVisible_ = false;
    keyWindow_.reset();
    windows_.clear();
    runHook_ = nullptr;
    std::lock_guard lock(backgroundMutex_);
    backgroundTasks_.clear();
}

UIApplication::BackgroundTaskIdentifier UIApplication::beginBackgroundTask(std::function<void()> expirationHandler) {
    std::lock_guard lock(backgroundMutex_);
    const BackgroundTaskIdentifier id = nextBackgroundTask_++;
    backgroundTasks_.emplace(id, std::move(expirationHandler));
    return id;
}

void UIApplication::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    // Locals are destroyed in reverse order, so this must be declared before the lock. Destroying
    // a handler can run destructors of what it captured, and one that called back into the task
    // methods would deadlock on the non-recursive mutex.
    std::function<void()> released;  // destroyed after the lock is let go
    std::lock_guard lock(backgroundMutex_);
    auto it = backgroundTasks_.find(identifier);
    if (it == backgroundTasks_.end()) return;
    released = std::move(it->second);
    backgroundTasks_.erase(it);
}

std::size_t UIApplication::openBackgroundTaskCount() const {
    std::lock_guard lock(backgroundMutex_);
    return backgroundTasks_.size();
}

void UIApplication::expireBackgroundTasks() {
    // Handlers are copied under the lock and run after it is released, since a handler normally
    // ends its own task and that takes the same mutex. Tasks without a handler are skipped but
    // still count as open.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(backgroundMutex_);
        for (auto& [id, handler] : backgroundTasks_)
            if (handler) handlers.push_back(handler);
    }
    for (auto& handler : handlers) runOnMain(handler);
}

int UIApplicationMain(int argc, char** argv, const std::string& principalClassName,
                      const std::string& delegateClassName, const nlohmann::json& launchOptions) {
    ClassInfo* cls = classFromString(delegateClassName);
    // An unknown class and a class that is not a UIApplicationDelegate both end here as null and
    // return 1, before any application state is changed.
    auto delegate = cls ? std::dynamic_pointer_cast<UIApplicationDelegate>(cls->createInstance()) : nullptr;
    if (!delegate) return 1;
    auto& app = UIApplication::shared();
    // The delegate is installed and the loop bound to this thread before launch, so launch code
    // can already rely on both.
    app.setDelegate(delegate);
    MainLoop::shared().bindToCurrentThread();
    delegate->didFinishLaunchingWithOptions(launchOptions.is_null() ? nlohmann::json::object() : launchOptions);
    // The hook is read only after launch, so one set by the delegate while launching is used too.
    if (auto hook = app.runHook()) return hook();
    MainLoop::shared().runUntilIdle();
    return 0;
}

}  // namespace platform
