#include "plugins/page/PGInvocation.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTDeviceOSInfo.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Invocation.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/page/JSImplements.hpp"
#include "plugins/page/PGFFIArgument.hpp"
#include "plugins/page/PGInvocationClasses.hpp"
#include "plugins/page/PGStruct.hpp"

using nlohmann::json;
using platform::Id;
using platform::Invocation;
using platform::MethodSignature;
using platform::ObjectRuntime;
using platform::TypeEncoding;
namespace P = PGPluginParamHelper;

namespace {

void logLine(const std::string& line) { ObjectRuntime::shared().log(line); }

std::string lowercase(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

template <class T>
T clampTo(double v) {
    if (std::isnan(v)) return 0;
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    }
}

// A page number or boolean stored by the parameter's exact type character.
bool setNumber(Invocation& inv, std::size_t index, char code, double v) {
    auto put = [&](auto x) { return inv.setArgument(index, &x, sizeof x); };
    switch (code) {
    case 'c': return put(clampTo<std::int8_t>(v));
    case 'C': return put(clampTo<std::uint8_t>(v));
    case 's': return put(clampTo<std::int16_t>(v));
    case 'S': return put(clampTo<std::uint16_t>(v));
    case 'B': return put(static_cast<bool>(!std::isnan(v) && v != 0));
    case 'i': return put(clampTo<std::int32_t>(v));
    case 'I': return put(clampTo<std::uint32_t>(v));
    case 'q': return put(clampTo<std::int64_t>(v));
    case 'Q': return put(clampTo<std::uint64_t>(v));
    case 'f': return put(static_cast<float>(v));
    case 'd': return put(v);
    default: return false;   // any other parameter type stays unset
    }
}

template <class T>
T readAs(const void* p) {
    T v{};
    std::memcpy(&v, p, sizeof v);
    return v;
}

json basic(json v) { return json{{"type", "basic"}, {"value", std::move(v)}}; }

// The scalar at `p` by its type character; nullopt for non-scalars.
std::optional<json> scalarValue(char code, const void* p) {
    switch (code) {
    // Any non-zero byte is true: native code may hand over bytes other than 0 and 1.
    case 'B': return json(readAs<unsigned char>(p) != 0);
    case 'c': return json(static_cast<int>(readAs<signed char>(p)));
    case 'C': return json(static_cast<unsigned>(readAs<unsigned char>(p)));
    case 's': return json(readAs<short>(p));
    case 'S': return json(readAs<unsigned short>(p));
    case 'i': return json(readAs<int>(p));
    case 'I': return json(readAs<unsigned>(p));
    case 'l': return json(readAs<long>(p));
    case 'L': return json(readAs<unsigned long>(p));
    case 'q': return json(readAs<long long>(p));
    case 'Q': return json(readAs<unsigned long long>(p));
    case 'f': {
        float f = readAs<float>(p);
        return std::isfinite(f) ? json(f) : json(nullptr);
    }
    case 'd': {
        double d = readAs<double>(p);
        return std::isfinite(d) ? json(d) : json(nullptr);
    }
    default: return std::nullopt;
    }
}

std::string selectorForSetter(const std::string& name) {
    if (name.empty()) return "set:";
    std::string s = name;
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return "set" + s + ":";
}

// ---- Script-implemented protocol methods

// One forwarder per (class, selector, types): a native function of the
// method's own signature that hands the call to the page.
std::mutex g_forwarderMutex;
std::map<std::string, std::unique_ptr<platform::NativeClosure>>& forwarders() {
    static auto* table = new std::map<std::string, std::unique_ptr<platform::NativeClosure>>();
    return *table;
}

// Native code may call blocks and protocol methods from any thread, while
// the object table and the page callbacks belong to the main queue. A call's
// arguments are captured where it is made (objects kept alive, scalars as
// values) and described and sent on the main queue.
struct CapturedArgument {
    Id object;         // for object parameters (empty for nil)
    bool isObject = false;
    json value;        // everything else, already described
};

void onMainQueue(std::function<void()> task) {
    if (platform::isMainThread()) task();
    else platform::MainLoop::shared().async(std::move(task));
}

void scriptProtocolForwarder(const MethodSignature& sig, void** args) {
    try {
        platform::Object* self = *static_cast<platform::Object**>(args[0]);
        // Only JSImplements objects carry page callbacks; anything else (a
        // subclass instance reaching the method some other way) gets the
        // zero value.
        auto* impl = dynamic_cast<JSImplements*>(self);
        if (!impl || impl->callbackID.empty()) return;
        std::weak_ptr<PGInvocation> bridge = impl->bridge;
        std::string callbackId = impl->callbackID;
        const char* selector = *static_cast<const char**>(args[1]);
        std::string method = selector ? selector : "";
        std::vector<CapturedArgument> captured;
        for (std::size_t i = 2; i < sig.numberOfArguments(); ++i) {
            const TypeEncoding& t = sig.argumentType(i);
            const void* p = args[i];
            if (t.code == '@' && !t.isBlock()) {
                captured.push_back({platform::retained(readAs<platform::Object*>(p)), true, nullptr});
            } else if (t.code == '#') {
                auto* cls = readAs<platform::ClassInfo*>(p);
                captured.push_back({nullptr, false, cls ? basic(cls->name) : json::object()});
            } else if (t.code == '*') {
                const char* text = readAs<const char*>(p);
                captured.push_back({nullptr, false, text ? basic(reflection::validUTF8(text)) : json::object()});
            } else if (auto v = scalarValue(t.code, p)) {
                captured.push_back({nullptr, false, basic(*v)});
            }
            // structures, pointers, blocks and selectors are skipped
        }
        onMainQueue([bridge, callbackId, method, captured = std::move(captured)] {
            try {
                auto self = bridge.lock();
                if (!self) return;
                json list = json::array();
                for (const auto& c : captured) list.push_back(c.isObject ? self->describeObject(c.object.get()) : c.value);
                self->sendToCallback(callbackId, json{{"method", method}, {"arguments", list}});
            } catch (const std::exception& e) {
                logLine(std::string("PProtrol_Bridge -- E -- ") + e.what());
            }
        });
    } catch (const std::exception& e) {
        logLine(std::string("PProtrol_Bridge -- E -- ") + e.what());
    }
}

void* forwarderFor(const std::string& className, const std::string& selector, const std::string& types) {
    auto sig = MethodSignature::signatureWithObjCTypes(types);
    if (!sig || sig->numberOfArguments() < 2 || sig->argumentType(0).code != '@' || sig->argumentType(1).code != ':')
        return nullptr;
    std::lock_guard lock(g_forwarderMutex);
    auto& slot = forwarders()[className + " " + selector + " " + types];
    if (!slot) {
        const MethodSignature* raw = sig.get();
        slot = platform::NativeClosure::make(sig, [raw](void** args, void*) { scriptProtocolForwarder(*raw, args); });
    }
    return slot ? slot->code() : nullptr;
}

// On the 6 series the system's legacy alert views must be driven from a
// later turn of the main queue, never from inside a page call.
bool runsAfterThisCall(const platform::Object& target) {
    return PTDeviceOSInfo::systemVersion() == PTSystemVersion6Series && target.className().rfind("UIAlertView", 0) == 0;
}

std::atomic<int> g_nativeCounter{0};

}  // namespace

// ---- Plugin

PGInvocation::~PGInvocation() {
    if (frameCloseObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*frameCloseObserver_);
}

std::weak_ptr<PGInvocation> PGInvocation::weakSelf() {
    auto self = weak_from_this().lock();
    return std::static_pointer_cast<PGInvocation>(self);
}

std::string PGInvocation::nextAutomaticKey() { return "native_" + std::to_string(++g_nativeCounter); }

std::string PGInvocation::fixClassName(const std::string& name) {
    static const std::map<std::string, std::string> names = {
        {"__NSArrayM", "NSMutableArray"},           {"__NSArray0", "NSArray"},
        {"__NSDictionary0", "NSDictionary"},        {"__NSDictionaryM", "NSMutableDictionary"},
        {"_NSZeroData", "NSData"},                  {"NSConcreteMutableData", "NSMutableData"},
        {"_UIConcretePasteboard", "UIPasteboard"},  {"__NSConcreteUUID", "NSUUID"},
    };
    auto it = names.find(name);
    return it == names.end() ? name : it->second;
}

bool PGInvocation::frameCanInvocate() const {
    auto context = appContext();
    if (!context || !context->isFerryApp) return true;
    auto frame = JSFrameContext();
    return frame && frame->webEngine().url().rfind("file:", 0) == 0;
}

std::string PGInvocation::trackObject(const Id& object, const std::string& key) {
    if (!object || !frameCanInvocate()) return "";
    std::string k = key.empty() ? nextAutomaticKey() : key;
    objTable_[k] = object;
    // A key given again to another object no longer belongs to a frame.
    fastFrameIndexs_.erase(k);
    return k;
}

Id PGInvocation::objectForKey(const std::string& key) const {
    auto it = objTable_.find(key);
    return it == objTable_.end() ? nullptr : it->second;
}

json PGInvocation::describeObject(platform::Object* object) {
    Id obj = platform::retained(object);
    if (!obj) return json::object();
    if (auto text = reflection::stringValue(obj.get())) return basic(reflection::validUTF8(*text));
    std::string key = trackObject(obj);
    if (key.empty()) return json::object();
    return json{{"type", "object"}, {"className", fixClassName(obj->className())}, {"value", key}};
}

void PGInvocation::sendToCallback(const std::string& callbackId, const json& payload) {
    toSucessCallback(callbackId, payload, true);
}

// Sets each described argument whose description fits the parameter's type
// encoding; everything else stays zero.
void PGInvocation::setArguments(Invocation& inv, const json& descriptions) {
    if (!descriptions.is_array()) return;
    const MethodSignature& sig = inv.methodSignature();
    std::size_t params = sig.numberOfArguments() >= 2 ? sig.numberOfArguments() - 2 : 0;
    std::size_t count = std::min(params, descriptions.size());
    for (std::size_t n = 0; n < count; ++n) {
        const json& d = descriptions[n];
        if (!d.is_object()) continue;
        std::size_t index = n + 2;
        const TypeEncoding& t = sig.argumentType(index);
        std::string type = lowercase(P::getStringFromDict(d, "type").value_or(""));
        const json* value = P::member(d, "value");
        static const json kNull;
        const json& v = value ? *value : kNull;
        bool objectSlot = t.code == '@' && !t.isBlock();

        if (type == "jsonobject") {
            if (objectSlot && (v.is_object() || v.is_array())) inv.setObjectArgument(index, reflection::objectFromJSON(v));
        } else if (type == "object") {
            if (objectSlot && v.is_string()) inv.setObjectArgument(index, objectForKey(v.get<std::string>()));
        } else if (type == "@selector") {
            if (t.code == ':' && v.is_string()) inv.setStringArgument(index, v.get<std::string>());
        } else if (type == "cgrect") {
            if (t.isStruct() && t.text.rfind("{CGRect=", 0) == 0 && t.size == 4 * sizeof(double) && v.is_object()) {
                double r[4];
                const char* keys[] = {"x", "y", "w", "h"};
                for (int k = 0; k < 4; ++k) {
                    // each read as a float, as the page's rectangles are
                    r[k] = static_cast<float>(P::getNumberFromDict(v, keys[k]).value_or(0));
                }
                inv.setArgument(index, r, sizeof r);
            }
        } else if (type == "string") {
            if (!v.is_string()) continue;
            if (objectSlot) inv.setObjectArgument(index, reflection::makeString(v.get<std::string>()));
            else if (t.code == '*') inv.setStringArgument(index, v.get<std::string>());
        } else if (type == "null") {
            // nil: the zeroed slot already is
        } else if (type == "number" || type == "boolean") {
            if (v.is_number()) setNumber(inv, index, t.code, v.get<double>());
            else if (v.is_boolean()) setNumber(inv, index, t.code, v.get<bool>() ? 1 : 0);
        } else if (type == "struct") {
            if (!t.isStruct() || !v.is_string()) continue;
            auto s = std::dynamic_pointer_cast<PGStruct>(objectForKey(v.get<std::string>()));
            if (s && s->size() == t.size) inv.setArgument(index, s->ptr(), s->size());
        } else if (type == "block" || type.rfind("@block", 0) == 0) {
            // The block reads its arguments by the parameter's declared
            // signature, whatever the page claims in its description.
            if (!t.isBlock() || !t.blockSignature || !v.is_string()) continue;
            std::string callbackId = v.get<std::string>();
            auto bridge = weakSelf();
            auto block = platform::Block::make(
                t.blockSignature, [bridge, callbackId](const platform::Block& b, void** args, void*) {
                    const MethodSignature& bs = b.signature();
                    std::vector<CapturedArgument> captured;
                    for (std::size_t i = 1; i < bs.numberOfArguments(); ++i) {
                        const TypeEncoding& at = bs.argumentType(i);
                        const void* p = args[i - 1];
                        if (at.code == '@' && !at.isBlock()) {
                            captured.push_back({platform::retained(readAs<platform::Object*>(p)), true, nullptr});
                        } else if (auto sv = scalarValue(at.code, p)) {
                            captured.push_back({nullptr, false, json{{"type", "base"}, {"value", *sv}}});
                        }
                        // pointers, structures and nested blocks produce nothing
                    }
                    onMainQueue([bridge, callbackId, captured = std::move(captured)] {
                        auto self = bridge.lock();
                        if (!self) return;
                        logLine("value--" + callbackId);
                        json list = json::array();
                        for (const auto& c : captured) {
                            if (!c.isObject) {
                                list.push_back(c.value);
                                continue;
                            }
                            std::string key = c.object ? self->trackObject(c.object) : "";
                            list.push_back(c.object ? json{{"type", "object"},
                                                           {"className", fixClassName(c.object->className())},
                                                           {"value", key}}
                                                    : json(nullptr));
                        }
                        self->sendToCallback(callbackId, list);
                    });
                });
            if (block) inv.setObjectArgument(index, block);
        }
        // any other type: left unset
    }
}

json PGInvocation::convertReturn(const Invocation& inv) {
    const TypeEncoding& t = inv.methodSignature().methodReturnType();
    const void* p = inv.returnValue();
    if (t.code == '@') return describeObject(readAs<platform::Object*>(p));
    if (t.code == '#') {
        auto* cls = readAs<platform::ClassInfo*>(p);
        return cls ? basic(cls->name) : json::object();
    }
    if (t.code == '*') {
        const char* text = readAs<const char*>(p);
        return text ? basic(reflection::validUTF8(text)) : json::object();
    }
    if (t.isStruct()) {
        std::string key = trackObject(PGStruct::structWithPtr(p, t.size));
        return key.empty() ? json::object() : json{{"type", "struct"}, {"value", key}};
    }
    if (auto v = scalarValue(t.code, p)) return basic(*v);
    return basic(readAs<std::int32_t>(p));
}

SyncResult PGInvocation::callOnObject(const std::string& key, const std::string& selector, const json& args) {
    try {
        Id target = objectForKey(key);
        if (!target) return resultWithNull();
        const platform::MethodInfo* method =
            target->isa() ? ObjectRuntime::shared().findMethod(target->isa(), selector) : nullptr;
        if (!method) return resultWithJSON(json::object());
        auto sig = MethodSignature::signatureWithObjCTypes(method->types);
        if (!sig || sig->numberOfArguments() < 2) return resultWithNull();
        platform::AutoreleasePool pool;
        auto inv = std::make_shared<Invocation>(sig);
        inv->setTarget(target);
        inv->setSelector(selector);
        setArguments(*inv, args);
        if (runsAfterThisCall(*target)) {
            // The call has not run yet, so there is no return value to answer
            // with. The invocation keeps its target and arguments until then.
            void* imp = method->imp;
            platform::MainLoop::shared().async([inv, imp] {
                try {
                    platform::AutoreleasePool later;
                    inv->invoke(imp);
                } catch (const std::exception& e) {
                    logLine(e.what());
                }
            });
            return resultWithNull();
        }
        inv->invoke(method->imp);
        if (sig->methodReturnType().isVoid()) return resultWithNull();
        return resultWithJSON(convertReturn(*inv));
    } catch (const std::exception& e) {
        logLine(e.what());
        return resultWithNull();
    }
}

SyncResult PGInvocation::callClassMethod(const PGMethod& m, bool isInvoke) {
    try {
        auto className = P::getString(m.arguments, 0);
        auto selector = P::getString(m.arguments, 1);
        if (!className || !selector) return resultWithNull();
        platform::ClassInfo* cls = ObjectRuntime::shared().classFromString(*className);
        const platform::MethodInfo* method = cls ? ObjectRuntime::shared().findMethod(cls, *selector, true) : nullptr;
        auto sig = method ? MethodSignature::signatureWithObjCTypes(method->types) : nullptr;
        if (!sig || sig->numberOfArguments() < 2) return resultWithNull();
        platform::AutoreleasePool pool;
        Invocation inv(sig);
        // Class methods run without a receiver object.
        inv.setSelector(*selector);
        setArguments(inv, P::getArray(m.arguments, 2).value_or(json::array()));
        inv.invoke(method->imp);
        if (sig->methodReturnType().isVoid()) return resultWithJSON(json::object());
        return resultWithJSON(convertReturn(inv));
    } catch (const std::exception& e) {
        logLine(e.what());
        return isInvoke ? SyncResult::none() : resultWithNull();
    }
}

SyncResult PGInvocation::import(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto name = P::getString(m.arguments, 0);
    if (!name) return resultWithNull();
    platform::ClassInfo* cls = ObjectRuntime::shared().classFromString(*name);
    if (!cls) return resultWithJSON(json::object());
    auto visible = [](std::vector<std::string> names) {
        json out = json::array();
        for (auto& n : names)
            if (!n.empty() && n[0] != '_' && n[0] != '.') out.push_back(n);
        return out;
    };
    auto& rt = ObjectRuntime::shared();
    return resultWithJSON(
        json{{"InstanceMethod", visible(rt.copyMethodList(cls, false))}, {"ClassMethod", visible(rt.copyMethodList(cls, true))}});
}

SyncResult PGInvocation::__inheritList(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto name = P::getString(m.arguments, 0);
    platform::ClassInfo* cls = name ? ObjectRuntime::shared().classFromString(*name) : nullptr;
    if (!cls) return resultWithNull();
    json list = json::array();
    for (platform::ClassInfo* c = cls; c; c = c->superclass) list.push_back(c->name);
    return resultWithArray(list);
}

SyncResult PGInvocation::invoke(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    return callClassMethod(m, true);
}

SyncResult PGInvocation::__execStatic(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    return callClassMethod(m, false);
}

SyncResult PGInvocation::__newObject(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto name = P::getString(m.arguments, 0);
    platform::ClassInfo* cls = name ? ObjectRuntime::shared().classFromString(*name) : nullptr;
    Id obj = cls ? cls->createInstance() : nullptr;
    std::string key = trackObject(obj);
    if (key.empty()) return resultWithNull();
    return resultWithJSON(json{{"type", "object"}, {"className", *name}, {"value", key}});
}

SyncResult PGInvocation::__Instance(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto key = P::getString(m.arguments, 0);
    auto name = P::getString(m.arguments, 1);
    platform::ClassInfo* cls = name ? ObjectRuntime::shared().classFromString(*name) : nullptr;
    // Objects are made whole by the class's default initialiser; a class
    // without one gets no half-made instance.
    if (!key || key->empty() || !cls || !cls->factory) return SyncResult::none();
    try {
        trackObject(cls->createInstance(), *key);
    } catch (const std::exception& e) {
        logLine(e.what());
    }
    return SyncResult::none();
}

SyncResult PGInvocation::__exec(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto key = P::getString(m.arguments, 0);
    auto selector = P::getString(m.arguments, 1);
    if (!key || !selector) return resultWithNull();
    return callOnObject(*key, *selector, P::getArray(m.arguments, 2).value_or(json::array()));
}

SyncResult PGInvocation::__plusGetAttribute(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto key = P::getString(m.arguments, 0);
    auto name = P::getString(m.arguments, 1);
    if (!key || !name) return resultWithNull();
    return callOnObject(*key, *name, json::array());
}

SyncResult PGInvocation::__plusSetAttribute(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto key = P::getString(m.arguments, 0);
    auto name = P::getString(m.arguments, 1);
    if (!key || !name) return resultWithNull();
    return callOnObject(*key, selectorForSetter(*name), P::getArray(m.arguments, 2).value_or(json::array()));
}

SyncResult PGInvocation::__release(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    if (auto key = P::getString(m.arguments, 0)) {
        objTable_.erase(*key);
        fastFrameIndexs_.erase(*key);
    }
    return resultWithNull();
}

SyncResult PGInvocation::implements(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto key = P::getString(m.arguments, 0);
    auto protocolName = P::getString(m.arguments, 1);
    auto methods = P::getArray(m.arguments, 2).value_or(json::array());
    auto callbackId = P::getString(m.arguments, 3);
    if (!key || key->empty() || !protocolName) return resultWithNull();
    auto& rt = ObjectRuntime::shared();

    Id obj = objectForKey(*key);
    if (!obj) {
        if (!callbackId) return resultWithNull();
        obj = JSImplements::make(*callbackId, weakSelf());
        if (trackObject(obj, *key).empty()) return resultWithNull();
    }
    // Forwarders go only on JSImplements: other classes keep their own methods.
    if (!std::dynamic_pointer_cast<JSImplements>(obj) || !obj->isa()) return resultWithNull();
    platform::ClassInfo* cls = obj->isa();

    platform::ProtocolInfo* protocol = rt.protocolFromString(*protocolName);
    if (protocol && !rt.conformsTo(cls, *protocolName)) rt.addProtocol(cls, *protocolName);
    for (const auto& name : methods) {
        if (!name.is_string()) continue;
        std::string selector = name.get<std::string>();
        if (selector.empty() || rt.respondsTo(cls, selector)) continue;
        std::string types;
        if (protocol) {
            for (bool required : {false, true}) {
                for (const auto& d : protocol->methods)
                    if (d.instance && d.required == required && d.selector == selector) {
                        types = d.types;
                        break;
                    }
                if (!types.empty()) break;
            }
        }
        if (types.empty()) types = "v@:@";
        if (void* imp = forwarderFor(cls->name, selector, types)) rt.addMethod(cls, selector, types, imp);
    }
    return resultWithJSON(json{{"type", "object"}, {"className", "JSImplements"}, {"value", *key}});
}

void PGInvocation::indexToFrame(const std::string& key, const void* frame) {
    fastFrameIndexs_[key] = frame;
    if (frameCloseObserver_) return;
    auto weak = weakSelf();
    frameCloseObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreAppFrameDidCloseNotificationKey, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->doFrameClose(n.object);
        });
}

void PGInvocation::doFrameClose(const void* frame) {
    for (auto it = fastFrameIndexs_.begin(); it != fastFrameIndexs_.end();) {
        if (it->second == frame) {
            objTable_.erase(it->first);
            it = fastFrameIndexs_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace reflection {
Id makeWebView(const std::shared_ptr<SLVCoreAppFrame>& frame);
}

// The frame's web view, tracked under an automatic key that is released
// when the frame closes.
SyncResult PGInvocation::answerWebView(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame) return resultWithNull();
    Id view = reflection::makeWebView(frame);
    std::string key = trackObject(view);
    if (key.empty()) return resultWithNull();
    indexToFrame(key, frame.get());
    return resultWithJSON(json{{"type", "object"}, {"className", view->className()}, {"value", key}});
}

SyncResult PGInvocation::getWebviewById(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto id = P::getString(m.arguments, 0);
    auto context = appContext();
    return answerWebView(id && context ? context->appWindow().getFrameByID(*id) : nullptr);
}

SyncResult PGInvocation::currentWebview(const PGMethod&) {
    if (!frameCanInvocate()) return resultWithNull();
    return answerWebView(JSFrameContext());
}

std::vector<std::shared_ptr<PGFFIArgument>> PGInvocation::cFunctionArguments(const json& descriptions) {
    std::vector<std::shared_ptr<PGFFIArgument>> arguments;
    if (!descriptions.is_array()) return arguments;
    for (const auto& d : descriptions) {
        auto arg = std::make_shared<PGFFIArgument>();
        std::string type = d.is_object() ? lowercase(P::getStringFromDict(d, "type").value_or("")) : "";
        const json* value = d.is_object() ? P::member(d, "value") : nullptr;
        if (type == "object") {
            arg->setTypeEncoding('@');
            arg->setObject(value && value->is_string() ? objectForKey(value->get<std::string>()) : nullptr);
        } else if (type == "string") {
            arg->setTypeEncoding('@');
            arg->setObject(value && value->is_string() ? reflection::makeString(value->get<std::string>()) : nullptr);
        } else if (type == "null") {
            arg->setTypeEncoding('@');
        } else if (type == "number" || type == "boolean") {
            arg->setTypeEncoding('i');
            if (value) arg->fromValue(*value);
        }
        arguments.push_back(std::move(arg));
    }
    return arguments;
}

SyncResult PGInvocation::__execCFunction(const PGMethod& m) {
    if (!frameCanInvocate()) return resultWithNull();
    auto arguments = cFunctionArguments(P::getArray(m.arguments, 1).value_or(json::array()));
    // The call interface is prepared only for fully typed arguments, with
    // their real count. No function is looked up or called.
    ffi_cif cif;
    std::vector<ffi_type*> types;
    PGFFIArgument::prepareCallInterface(arguments, &ffi_type_void, cif, types);
    return resultWithNull();
}

SyncResult PGInvocation::__loadDylib(const PGMethod&) {
    frameCanInvocate();
    return resultWithNull();
}

SyncResult PGInvocation::setAttribute(const PGMethod&) { return SyncResult::none(); }
SyncResult PGInvocation::getAttribute(const PGMethod&) { return SyncResult::none(); }

void PGInvocation::registerClass() {
    host::registerPlugin<PGInvocation>("PGInvocation", PGMethodTable<PGInvocation>()
                                                           .def("import", &PGInvocation::import)
                                                           .def("__inheritList", &PGInvocation::__inheritList)
                                                           .def("invoke", &PGInvocation::invoke)
                                                           .def("__execStatic", &PGInvocation::__execStatic)
                                                           .def("__newObject", &PGInvocation::__newObject)
                                                           .def("__Instance", &PGInvocation::__Instance)
                                                           .def("__exec", &PGInvocation::__exec)
                                                           .def("__plusGetAttribute", &PGInvocation::__plusGetAttribute)
                                                           .def("__plusSetAttribute", &PGInvocation::__plusSetAttribute)
                                                           .def("__release", &PGInvocation::__release)
                                                           .def("implements", &PGInvocation::implements)
                                                           .def("getWebviewById", &PGInvocation::getWebviewById)
                                                           .def("currentWebview", &PGInvocation::currentWebview)
                                                           .def("__execCFunction", &PGInvocation::__execCFunction)
                                                           .def("__loadDylib", &PGInvocation::__loadDylib)
                                                           .def("setAttribute", &PGInvocation::setAttribute)
                                                           .def("getAttribute", &PGInvocation::getAttribute));
    registerReflectionClasses();
}
