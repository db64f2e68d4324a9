/*
 * Routes page calls by name to plugin member functions through per-class method tables, and sends
 * the answers back to a page. Registration attaches a table to the runtime class; lookups start at
 * the object's own class and climb the superclasses, so an object without a class has no page
 * methods. A call's callback ids are opened with SLVCore before its method runs, and the answer
 * helpers all end in the three-argument toCallback, which hands the result to SLVCore. Frame and
 * application are held weakly, but the frame id is a copy, so an answer can still be addressed
 * once the frame is gone.
 */
#include "host/PGPlugin.hpp"

#include <algorithm>
#include <vector>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/QVLocalizable.hpp"
#include "platform/Bundle.hpp"
#include "platform/Views.hpp"

namespace {
const std::string kPageTable = "pageMethods";
}

void PGPlugin::onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (frame && frame->frameID() == frameID_) onOwnFrameWillClose();
}

void PGPlugin::initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                               const std::shared_ptr<SLVCoreAppContext>& context) {
    frame_ = frame;
    appContext_ = context;
    frameID_ = frame ? frame->frameID() : std::string();
}

void PGPlugin::toCallback(const std::string& callbackId, const std::shared_ptr<SLVPluginResult>& result) {
    toCallback(callbackId, result, frameID_);
}

// Answers sent from now on carry the new frame's id, while callback ids opened earlier stay
// registered under the old one. With nullptr the id becomes empty.
void PGPlugin::setJSFrameContext(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    frame_ = frame;
    frameID_ = frame ? frame->frameID() : std::string();
}

std::shared_ptr<platform::UIViewController> PGPlugin::rootViewController() const {
    return SLVCore::Instance().persentViewController();
}

std::optional<std::string> PGPlugin::getUniversalLink() const {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto it = info.find("SLVUniversalLink");
    // The type test must come before get_ref, which throws on a value that is not a string. A
    // missing, non-string or empty entry all count as no link.
    if (it == info.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

void PGPlugin::toCallback(const std::string& callbackId, const std::shared_ptr<SLVPluginResult>& result,
                          const std::string& targetFrameID) {
    // The helpers rely on this check: a null result or an empty callback id is dropped here.
    if (!result || callbackId.empty()) return;
    SLVCore::Instance().sendCallback(targetFrameID, callbackId, result);
}

void PGPlugin::toSucessCallback(const std::string& callbackId, const nlohmann::json& payload, bool keepCallback) {
    auto r = SLVPluginResult::resultWithStatus(PGCommandStatusOK, payload);
    r->setKeepCallback(keepCallback);
    toCallback(callbackId, r);
}

void PGPlugin::toErrorCallback(const std::string& callbackId, int code) {
    // The text comes from a virtual method, so a plugin that overrides errorMsgWithCode changes
    // what the page reads.
    toErrorCallback(callbackId, code, errorMsgWithCode(code));
}

void PGPlugin::toErrorCallback(const std::string& callbackId, int code, const std::string& message) {
    toCallback(callbackId, SLVPluginResult::resultWithError(code, message));
}

void PGPlugin::toErrorCallbackWithSDKError(const std::string& callbackId, long long code,
                                           const std::optional<std::string>& message) {
    nlohmann::json payload{{"code", code}};
    // The key is left out only when there is no message at all; an empty string is still sent.
    if (message) payload["message"] = *message;
    toCallback(callbackId, SLVPluginResult::resultWithStatus(PGCommandStatusError, std::move(payload)));
}

void PGPlugin::toErrorCallbackWithInnerCode(const std::string& callbackId, int code, const std::string& message,
                                            bool keepCallback) {
    auto r = SLVPluginResult::resultWithError(code, message);
    r->setKeepCallback(keepCallback);
    toCallback(callbackId, r);
}

void PGPlugin::toErrorCallback(const std::string& callbackId, const PGError& error) {
    nlohmann::json payload{{"code", error.code}, {"message", error.description}};
    toCallback(callbackId, SLVPluginResult::resultWithStatus(PGCommandStatusError, std::move(payload)));
}

std::string PGPlugin::errorMsgWithCode(int code) const {
    switch (code) {
    case -3:
        return QVLocalizable::devLocalizedStringForKey("Service not supported");
    case -7:
        return QVLocalizable::devLocalizedStringForKey("Service is not configured");
    case -8:
        return QVLocalizable::devLocalizedStringForKey("Client not installed");
    case 64003:
        return QVLocalizable::devLocalizedStringForKey("Share message is invalid");
    case 640015:
        return QVLocalizable::devLocalizedStringForKey("Share content is too large");
    case 640018:
        return QVLocalizable::devLocalizedStringForKey("Share target is not supported");
    default:
        return QVLocalizable::devLocalizedStringForKey("failed");
    }
}

namespace {
// Looks at this one class only, nullptr when it has no table of its own. The cast is unchecked, so
// nothing but a PageTable may be stored under kPageTable.
const PGPlugin::PageTable* tableOf(const platform::ClassInfo* cls) {
    auto it = cls->attachments.find(kPageTable);
    return it == cls->attachments.end() ? nullptr : static_cast<const PGPlugin::PageTable*>(it->second.get());
}

// The nearest class wins, so a subclass entry hides a superclass entry of the same name. The
// pointer leads into the class's table and dangles once that table is replaced.
const PGPlugin::PageEntry* findPageMethod(const platform::ClassInfo* cls, const std::string& name) {
    for (const platform::ClassInfo* c = cls; c; c = c->superclass) {
        if (const auto* table = tableOf(c)) {
            auto it = table->find(name);
            if (it != table->end()) return &it->second;
        }
    }
    return nullptr;
}
}  // namespace

bool PGPlugin::respondsToPageMethod(const std::string& name) const {
    return isa() && findPageMethod(isa(), name) != nullptr;
}

std::map<std::string, PGAnswer> PGPlugin::pageMethods() const {
    std::map<std::string, PGAnswer> out;
    for (const platform::ClassInfo* c = isa(); c; c = c->superclass)
        if (const auto* table = tableOf(c))
            for (const auto& [name, entry] : *table) out.emplace(name, entry.answer);  // the subclass's first
    return out;
}

// Knows the arguments but not the method's name, so it reads the plugin-wide index, whereas
// callbackSlotsOf asks callbackIdIndexOf.
std::string PGPlugin::callbackIdOf(const PGMethod& method) const {
    return PGPluginParamHelper::getString(method.arguments, callbackIdIndex()).value_or("");
}

namespace {
PGPlugin::UnknownMethodListener& unknownMethodListener() {
    static PGPlugin::UnknownMethodListener listener;
    return listener;
}
}  // namespace

void PGPlugin::setUnknownMethodListener(UnknownMethodListener listener) {
    unknownMethodListener() = std::move(listener);
}

void PGPlugin::reportUnknownMethod(const std::string& dispatcher, const std::string& method) const {
    const auto& listener = unknownMethodListener();
    if (!listener) return;
    listener(!featureName_.empty() ? featureName_ : className(), dispatcher, method);
}

namespace {
// Callback ids opened by the page calls being dispatched on this thread: a
// call that forwards to another page method of its plugin with the same
// callback id is still one call.
thread_local std::vector<std::pair<std::string, std::string>> t_dispatching;
}  // namespace

std::vector<PGCallbackSlot> PGPlugin::callbackSlotsOf(const std::string& name, const PGMethod& method) const {
    if (!isa()) return {};
    const PageEntry* entry = findPageMethod(isa(), name);
    // Tested before the locator, so a method marked Nothing opens no ids even when it has one.
    if (!entry || entry->answer == PGAnswer::Nothing) return {};
    if (entry->locate) return entry->locate(method);
    auto id = PGPluginParamHelper::getString(method.arguments, callbackIdIndexOf(name));
    if (!id) return {};
    return {PGCallbackSlot{*id, entry->answer}};
}

// Not bound to the main thread: some page methods are called by design from
// the web view's own thread (they check the thread themselves).
SyncResult PGPlugin::callPageMethod(const std::string& name, const PGMethod& method) {
    if (!isa()) return SyncResult::none();
    const PageEntry* entry = findPageMethod(isa(), name);
    if (!entry) return SyncResult::none();
    // The plugin's own feature name comes first, then the one in the call, then the class name.
    std::string feature = !featureName_.empty() ? featureName_ : method.featureName;
    if (feature.empty()) feature = className();
    std::size_t pushed = 0;
    std::vector<std::string> answeredOnce;
    for (const auto& slot : callbackSlotsOf(name, method)) {
        if (slot.callbackId.empty() || slot.answer == PGAnswer::Nothing) continue;
        // Collected before the check for an id already being dispatched, so a forwarded call still
        // passes its id to the page scope although it does not open it again.
        if (slot.answer != PGAnswer::Stream) answeredOnce.push_back(slot.callbackId);
        auto key = std::make_pair(frameID_, slot.callbackId);
        // Say a call with id "cb1" opens it and forwards to a second page method with "cb1": the
        // inner call finds the key, opens nothing and leaves pushed at 0, so only the outer call
        // removes it. An id repeated within one call is likewise opened once, with the first
        // slot's answer kind.
        if (std::find(t_dispatching.begin(), t_dispatching.end(), key) != t_dispatching.end()) continue;
        SLVCore::Instance().openCallback(frameID_, slot.callbackId, feature, name, slot.answer == PGAnswer::Stream);
        t_dispatching.push_back(std::move(key));
        ++pushed;
    }
    // Runs on return and on an exception. Cutting from the end is right because nested calls have
    // removed their own keys by then.
    struct Pop {
        std::size_t n;
        ~Pop() { t_dispatching.resize(t_dispatching.size() - n); }
    } pop{pushed};
    // What the call puts on screen is this page's, and this call's.
    platform::PageFrameScope page(frameID_, std::move(answeredOnce));
    return entry->call(*this, method);
}

namespace host {

platform::ClassInfo* registerPluginClass(const std::string& className, const std::string& superclass,
                                         std::function<platform::Id()> factory, PGPlugin::PageTable table) {
    // The base classes have to exist before a plugin class can name one as its superclass.
    registerHostClasses();
    auto& rt = platform::ObjectRuntime::shared();
    platform::ClassInfo* cls = rt.registerClass(className, superclass, nullptr);
    if (!cls) return nullptr;
    cls->factory = [cls, factory = std::move(factory)] {
        platform::Id obj = factory();
        // Page method lookup starts from this class pointer, so an object made without it would
        // answer to no page method.
        if (obj) obj->setIsa(cls);
        return obj;
    };
    cls->attachments[kPageTable] = std::make_shared<PGPlugin::PageTable>(std::move(table));
    return cls;
}

void registerHostClasses() {
    auto& rt = platform::ObjectRuntime::shared();
    // Each superclass is registered before the class that names it, and the lookups make repeated
    // calls harmless.
    if (!rt.classFromString("NSObject")) rt.registerClass("NSObject");
    if (!rt.classFromString("PGObject")) rt.registerClass("PGObject", "NSObject");
    if (!rt.classFromString("PGPlugin")) rt.registerClass("PGPlugin", "PGObject");
}

}  // namespace host
