#pragma once
// The reflection bridge: page script reaches registered native classes by
// name, creates objects, calls class and instance methods with converted
// arguments, reads and sets properties, implements protocols and passes
// callbacks as blocks. Native objects handed to script live in the plugin's
// object table under string keys.
//
// Every page method is synchronous, runs on the main thread and answers with
// a synchronous value (null for anything it cannot do). Argument descriptions
// nested deeper than host::kMaxPageDataDepth are refused with null.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"
#include "platform/NotificationCenter.hpp"

namespace platform {
class Invocation;
}  // namespace platform
class SLVCoreAppFrame;
class PGFFIArgument;

class PGInvocation : public PGPlugin {
public:
    PGInvocation() = default;
    ~PGInvocation() override;

    static void registerClass();

    // Page methods.
    SyncResult import(const PGMethod& m);
    SyncResult __inheritList(const PGMethod& m);
    SyncResult invoke(const PGMethod& m);
    SyncResult __execStatic(const PGMethod& m);
    SyncResult __newObject(const PGMethod& m);
    // Answers nothing (no value at all), whatever happens.
    SyncResult __Instance(const PGMethod& m);
    SyncResult __exec(const PGMethod& m);
    SyncResult __plusGetAttribute(const PGMethod& m);
    SyncResult __plusSetAttribute(const PGMethod& m);
    SyncResult __release(const PGMethod& m);
    // Answers at once; the object's protocol methods then send kept answers
    // to the callback id (argument 3) whenever native code calls them.
    SyncResult implements(const PGMethod& m);
    SyncResult getWebviewById(const PGMethod& m);
    SyncResult currentWebview(const PGMethod& m);
    SyncResult __execCFunction(const PGMethod& m);
    SyncResult __loadDylib(const PGMethod& m);
    // Both answer nothing (no value at all).
    SyncResult setAttribute(const PGMethod& m);
    SyncResult getAttribute(const PGMethod& m);

    // `implements` carries the page callback of its protocol methods here.
    std::size_t callbackIdIndex() const override { return 3; }

    // Whether page calls may reach native code from the calling frame.
    bool frameCanInvocate() const;
    // Stores the object under `key` (the next automatic key when empty) and
    // answers the key; "" when nothing was tracked.
    std::string trackObject(const platform::Id& object, const std::string& key = "");
    platform::Id objectForKey(const std::string& key) const;
    std::size_t trackedCount() const { return objTable_.size(); }

    // Typed storage for the arguments of a plain native function call.
    std::vector<std::shared_ptr<PGFFIArgument>> cFunctionArguments(const nlohmann::json& descriptions);

    // Public names of private class-cluster classes.
    static std::string fixClassName(const std::string& name);
    // "native_%d" from the process-wide counter.
    static std::string nextAutomaticKey();

    // The description page script gets for a native object (or {} for nil).
    nlohmann::json describeObject(platform::Object* object);
    // Sends a kept success result to a page callback of this plugin's frame.
    void sendToCallback(const std::string& callbackId, const nlohmann::json& payload);

private:
    SyncResult callOnObject(const std::string& key, const std::string& selector, const nlohmann::json& args);
    SyncResult callClassMethod(const std::string& className, const std::string& selector, const nlohmann::json& args,
                               bool isInvoke);
    void setArguments(platform::Invocation& inv, const nlohmann::json& descriptions);
    nlohmann::json convertReturn(const platform::Invocation& inv);
    void indexToFrame(const std::string& key, const void* frame);
    SyncResult answerWebView(const std::shared_ptr<SLVCoreAppFrame>& frame);
    void doFrameClose(const void* frame);

    std::map<std::string, platform::Id> objTable_;
    std::map<std::string, const void*> fastFrameIndexs_;
    std::optional<platform::NotificationCenter::Token> frameCloseObserver_;
};

// Registers the native classes page script may reach through the bridge.
// Only these (and the plugins' own classes) exist for it.
void registerReflectionClasses();
