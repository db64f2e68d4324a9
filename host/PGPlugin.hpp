#pragma once
// The plugin base: a plugin serves the page calls of one feature for one page
// frame. Page-visible methods are reached only through the class's fixed page
// method table (name → member function), registered with the class.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGMethod.hpp"
#include "host/PGObject.hpp"
#include "host/SLVPluginResult.hpp"

class SLVCoreAppFrame;
class SLVCoreAppContext;
namespace platform {
class UIViewController;
}

// An error object a vendor interface reports (its code and description).
struct PGError {
    long long code = 0;
    std::string description;
};

// What a page method answers through the callback id argument of its call.
enum class PGAnswer {
    // One final answer (after any keep-callback answers): the host opens the
    // call's callback id when it dispatches the call, before the method runs.
    Callback,
    // Any number of keep-callback answers until the page removes it or
    // closes (a listener, a watch): the host opens the id as a stream.
    Stream,
    // Nothing through a callback: the method is synchronous, or by design
    // never answers (the reason is said beside the mark).
    Nothing,
};

// A callback id a page call carries and how it is answered.
struct PGCallbackSlot {
    std::string callbackId;
    PGAnswer answer = PGAnswer::Callback;
};

class PGPlugin : public PGObject {
public:
    using PageMethod = std::function<SyncResult(PGPlugin&, const PGMethod&)>;
    // The callback ids of a call whose ids sit elsewhere than the plugin's
    // callback id index (inside an argument array, several of them).
    using CallbackLocator = std::function<std::vector<PGCallbackSlot>(const PGMethod&)>;
    struct PageEntry {
        PageMethod call;
        PGAnswer answer = PGAnswer::Callback;
        CallbackLocator locate;
    };
    using PageTable = std::map<std::string, PageEntry>;

    PGPlugin() = default;
    ~PGPlugin() override = default;

    // Called once by the host right after creation.
    virtual void initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                                 const std::shared_ptr<SLVCoreAppContext>& context);

    // The plugin held weakly, as its own class: what replies posted for later
    // capture, so that a plugin gone by then is not kept alive or touched.
    template <class T>
    std::weak_ptr<T> weakSelf() {
        return std::static_pointer_cast<T>(shared_from_this());
    }

    // Where the callback id sits in the arguments of this plugin's
    // asynchronous page calls (the same for every method of a plugin).
    virtual std::size_t callbackIdIndex() const { return 0; }
    // The same for one page method, for a plugin whose methods place it
    // differently; the default is `callbackIdIndex()` for every method.
    virtual std::size_t callbackIdIndexOf(const std::string& /*pageMethod*/) const { return callbackIdIndex(); }
    // The callback id of a call ("" when the argument is not a string).
    std::string callbackIdOf(const PGMethod& method) const;

    std::shared_ptr<SLVCoreAppContext> appContext() const { return appContext_.lock(); }
    std::shared_ptr<SLVCoreAppFrame> JSFrameContext() const { return frame_.lock(); }
    const std::string& frameID() const { return frameID_; }
    // Hands the plugin another page frame (nullptr: none) or application.
    void setJSFrameContext(const std::shared_ptr<SLVCoreAppFrame>& frame);
    void setAppContext(const std::shared_ptr<SLVCoreAppContext>& context) { appContext_ = context; }
    // Names a manager passes on to the services it creates.
    const std::string& name() const { return name_; }
    void setName(const std::string& v) { name_ = v; }
    const std::string& errorURL() const { return errorURL_; }
    void setErrorURL(const std::string& v) { errorURL_ = v; }
    const std::string& content() const { return content_; }
    void setContent(const std::string& v) { content_ = v; }
    // A help address for vendor errors; only the host reads it.
    const std::string& sdkErrorURL() const { return sdkErrorURL_; }
    void setSdkErrorURL(const std::string& v) { sdkErrorURL_ = v; }
    // The controller to present from.
    std::shared_ptr<platform::UIViewController> rootViewController() const;
    // The application's universal link (Info.plist "SLVUniversalLink"), if any.
    std::optional<std::string> getUniversalLink() const;
    // The feature name the host created this plugin for.
    const std::string& featureName() const { return featureName_; }
    void setFeatureName(const std::string& name) { featureName_ = name; }

    // Answers. All of them may be called from any thread: the answer reaches
    // the page on the main thread. An answer without a callback id reaches
    // nobody.
    void toCallback(const std::string& callbackId, const std::shared_ptr<SLVPluginResult>& result);
    // Sends to another frame's page (window events answered to an opener).
    void toCallback(const std::string& callbackId, const std::shared_ptr<SLVPluginResult>& result,
                    const std::string& targetFrameID);
    void toSucessCallback(const std::string& callbackId, const nlohmann::json& payload, bool keepCallback = false);
    void toErrorCallback(const std::string& callbackId, int code);
    void toErrorCallback(const std::string& callbackId, int code, const std::string& message);
    // A vendor's own code and text (none: the answer carries no message).
    void toErrorCallbackWithSDKError(const std::string& callbackId, long long code,
                                     const std::optional<std::string>& message);
    // A code of the plugin's own, optionally keeping the callback open.
    void toErrorCallbackWithInnerCode(const std::string& callbackId, int code, const std::string& message,
                                      bool keepCallback = false);
    void toErrorCallback(const std::string& callbackId, const PGError& error);
    // The host's text for a generic error code ("failed" for -1).
    virtual std::string errorMsgWithCode(int code) const;

    // Synchronous values.
    static SyncResult resultWithBool(bool v) { return SyncResult::ofBool(v); }
    static SyncResult resultWithInt(long long v) { return SyncResult::ofInt(v); }
    static SyncResult resultWithDouble(double v) { return SyncResult::ofDouble(v); }
    static SyncResult resultWithString(const std::string& v) { return SyncResult::ofString(v); }
    static SyncResult resultWithJSON(nlohmann::json v) { return SyncResult::ofJSON(std::move(v)); }
    static SyncResult resultWithArray(nlohmann::json v) { return SyncResult::ofArray(std::move(v)); }
    static SyncResult resultWithNull() { return SyncResult::ofNull(); }
    static SyncResult resultWithUndefined() { return SyncResult::ofUndefined(); }
    static SyncResult resultWithText(std::string utf8) { return SyncResult::ofText(std::move(utf8)); }

    // Life-cycle hooks.
    virtual void onAppStarted(const nlohmann::json& options) {}
    virtual void onAppClose() {}
    virtual void onAppEnterBackground() {}
    virtual void onAppEnterForeground() {}
    // Every frame's close reaches every plugin; the default hands the close of
    // the plugin's own page to `onOwnFrameWillClose`.
    virtual void onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame);
    // The page this plugin serves is closing.
    virtual void onOwnFrameWillClose() {}
    virtual void onReset() {}
    virtual void onMemoryWarning() {}
    // The window's layout changed (an orientation change); plugins with views
    // over the application window lay them out again.
    virtual void onNeedLayout() {}

    // Page methods, by name (without a trailing ':').
    bool respondsToPageMethod(const std::string& name) const;
    // Every page method of the plugin's class and its superclasses, by name,
    // with how it answers.
    std::map<std::string, PGAnswer> pageMethods() const;
    // Calls the method; `None` when the class has no such method. A method
    // that answers through a callback has its call's callback ids opened with
    // the host first, so the host can hold each to one final answer.
    SyncResult callPageMethod(const std::string& name, const PGMethod& method);
    // The callback ids `callPageMethod` opens for a call of `name`.
    std::vector<PGCallbackSlot> callbackSlotsOf(const std::string& name, const PGMethod& method) const;

    // A call through one of the plugin's dispatchers (a page method that
    // calls another by a name among its arguments) named a method the plugin
    // has none of. The page still gets nothing; the listener, when one is set
    // (the headless driver), hears the feature, the dispatcher and the name.
    void reportUnknownMethod(const std::string& dispatcher, const std::string& method) const;
    using UnknownMethodListener =
        std::function<void(const std::string& feature, const std::string& dispatcher, const std::string& method)>;
    // Replaces the listener (none: reports go nowhere). Main thread.
    static void setUnknownMethodListener(UnknownMethodListener listener);

private:
    std::weak_ptr<SLVCoreAppFrame> frame_;
    std::weak_ptr<SLVCoreAppContext> appContext_;
    std::string frameID_;
    std::string featureName_;
    std::string name_;
    std::string errorURL_;
    std::string content_;
    std::string sdkErrorURL_;
};

// Builds a plugin class's page method table. A method returning nothing
// answers through its callback id unless marked `PGAnswer::Nothing`; a method
// returning a value is synchronous unless marked `PGAnswer::Callback`.
template <class T>
class PGMethodTable {
public:
    PGMethodTable& def(const std::string& name, void (T::*fn)(const PGMethod&),
                       PGAnswer answer = PGAnswer::Callback) {
        last_ = name;
        table_[name] = PGPlugin::PageEntry{[fn](PGPlugin& p, const PGMethod& m) {
                                               (static_cast<T&>(p).*fn)(m);
                                               return SyncResult::none();
                                           },
                                           answer, {}};
        return *this;
    }
    PGMethodTable& def(const std::string& name, SyncResult (T::*fn)(const PGMethod&),
                       PGAnswer answer = PGAnswer::Nothing) {
        last_ = name;
        table_[name] = PGPlugin::PageEntry{
            [fn](PGPlugin& p, const PGMethod& m) { return (static_cast<T&>(p).*fn)(m); }, answer, {}};
        return *this;
    }
    PGMethodTable& def(const std::string& name, bool (T::*fn)(const PGMethod&), PGAnswer answer = PGAnswer::Nothing) {
        last_ = name;
        table_[name] = PGPlugin::PageEntry{
            [fn](PGPlugin& p, const PGMethod& m) { return SyncResult::ofBool((static_cast<T&>(p).*fn)(m)); },
            answer, {}};
        return *this;
    }
    // The method defined last finds its callback ids with `locate` (each
    // with its own answer kind) instead of at the plugin's callback id index.
    PGMethodTable& opens(PGPlugin::CallbackLocator locate) {
        if (!last_.empty()) table_[last_].locate = std::move(locate);
        return *this;
    }
    PGPlugin::PageTable release() { return std::move(table_); }

private:
    PGPlugin::PageTable table_;
    std::string last_;
};

namespace host {

// Registers a plugin class by name with its page method table. The class
// becomes creatable by name through the object runtime.
platform::ClassInfo* registerPluginClass(const std::string& className, const std::string& superclass,
                                         std::function<platform::Id()> factory, PGPlugin::PageTable table);

template <class T>
platform::ClassInfo* registerPlugin(const std::string& className, PGMethodTable<T> table,
                                    const std::string& superclass = "PGPlugin") {
    return registerPluginClass(className, superclass, [] { return platform::Id(std::make_shared<T>()); },
                               table.release());
}

// Registers the host's own base classes (idempotent).
void registerHostClasses();

}  // namespace host
