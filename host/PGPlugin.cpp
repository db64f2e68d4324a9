#include "host/PGPlugin.hpp"

#include "host/SLVCore.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/QVLocalizable.hpp"

namespace {
const std::string kPageTable = "pageMethods";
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

void PGPlugin::toCallback(const std::string& callbackId, const std::shared_ptr<SLVPluginResult>& result,
                          const std::string& targetFrameID) {
    if (!result) return;
    SLVCore::Instance().sendCallback(targetFrameID, callbackId, result);
}

void PGPlugin::toSucessCallback(const std::string& callbackId, const nlohmann::json& payload, bool keepCallback) {
    auto r = SLVPluginResult::resultWithStatus(PGCommandStatusOK, payload);
    r->setKeepCallback(keepCallback);
    toCallback(callbackId, r);
}

void PGPlugin::toErrorCallback(const std::string& callbackId, int code) {
    toErrorCallback(callbackId, code, errorMsgWithCode(code));
}

void PGPlugin::toErrorCallback(const std::string& callbackId, int code, const std::string& message) {
    toCallback(callbackId, SLVPluginResult::resultWithError(code, message));
}

std::string PGPlugin::errorMsgWithCode(int code) const {
    return QVLocalizable::devLocalizedStringForKey("failed");
}

namespace {
const PGPlugin::PageTable* tableOf(const platform::ClassInfo* cls) {
    auto it = cls->attachments.find(kPageTable);
    return it == cls->attachments.end() ? nullptr : static_cast<const PGPlugin::PageTable*>(it->second.get());
}

const PGPlugin::PageMethod* findPageMethod(const platform::ClassInfo* cls, const std::string& name) {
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

SyncResult PGPlugin::callPageMethod(const std::string& name, const PGMethod& method) {
    if (!isa()) return SyncResult::none();
    const PageMethod* fn = findPageMethod(isa(), name);
    if (!fn) return SyncResult::none();
    return (*fn)(*this, method);
}

namespace host {

platform::ClassInfo* registerPluginClass(const std::string& className, const std::string& superclass,
                                         std::function<platform::Id()> factory, PGPlugin::PageTable table) {
    registerHostClasses();
    auto& rt = platform::ObjectRuntime::shared();
    platform::ClassInfo* cls = rt.registerClass(className, superclass, nullptr);
    if (!cls) return nullptr;
    cls->factory = [cls, factory = std::move(factory)] {
        platform::Id obj = factory();
        if (obj) obj->setIsa(cls);
        return obj;
    };
    cls->attachments[kPageTable] = std::make_shared<PGPlugin::PageTable>(std::move(table));
    return cls;
}

void registerHostClasses() {
    auto& rt = platform::ObjectRuntime::shared();
    if (!rt.classFromString("NSObject")) rt.registerClass("NSObject");
    if (!rt.classFromString("PGObject")) rt.registerClass("PGObject", "NSObject");
    if (!rt.classFromString("PGPlugin")) rt.registerClass("PGPlugin", "PGObject");
}

}  // namespace host
