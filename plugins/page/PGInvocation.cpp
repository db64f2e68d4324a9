/*
 * Lets page script work with native objects: it looks up classes and selectors, builds an
 * invocation from JSON descriptions, runs it and turns the result back into JSON. Objects stay in
 * objTable_ under string keys, and the page holds just the keys. A typical page method reads its
 * arguments, asks frameCanInvocate, then goes through callOnObject or callClassMethod, which share
 * setArguments and convertReturn. Keys tied to a frame are also listed in fastFrameIndexs_ and
 * dropped when that frame closes. Access to the object table is asserted to be on the main thread.
 */
#include "plugins/page/PGInvocation.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "host/PGPluginParamHelper.hpp"
#include "host/PageDataDepth.hpp"
#include "host/PTDeviceOSInfo.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Invocation.hpp"
#include "platform/Numbers.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/page/JSImplements.hpp"
#include "plugins/page/PGFFIArgument.hpp"
#include "plugins/page/PGInvocationClasses.hpp"
#include "plugins/page/PGInvocationForwarder.hpp"
#include "plugins/page/PGNativeValue.hpp"
#include "plugins/page/PGStruct.hpp"

using nlohmann::json;
using platform::Id;
using platform::Invocation;
using platform::MethodSignature;
using platform::ObjectRuntime;
using platform::TypeEncoding;
using reflection::basic;
using reflection::readAs;
namespace P = PGPluginParamHelper;

namespace {

void invocationLogLine(const std::string& line) { ObjectRuntime::shared().log(line); }

// Lets description types match in any letter case. The cast to unsigned char is required because
// tolower is undefined for negative values, which bytes of UTF-8 text can have.
std::string lowercase(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A page number or boolean stored by the parameter's exact type character.
bool setNumber(Invocation& inv, std::size_t index, char code, double v) {
    // The generic lambda keeps the type chosen by each case, so an 's' parameter is given exactly
    // 2 bytes and a 'd' parameter 8.
    auto put = [&](auto x) { return inv.setArgument(index, &x, sizeof x); };
    switch (code) {
    case 'c': return put(platform::saturatingCast<std::int8_t>(v));
    case 'C': return put(platform::saturatingCast<std::uint8_t>(v));
    case 's': return put(platform::saturatingCast<std::int16_t>(v));
    case 'S': return put(platform::saturatingCast<std::uint16_t>(v));
    case 'B': return put(static_cast<bool>(!std::isnan(v) && v != 0));
    case 'i': return put(platform::saturatingCast<std::int32_t>(v));
    case 'I': return put(platform::saturatingCast<std::uint32_t>(v));
    case 'q': return put(platform::saturatingCast<std::int64_t>(v));
    case 'Q': return put(platform::saturatingCast<std::uint64_t>(v));
    case 'f': return put(static_cast<float>(v));
    case 'd': return put(v);
    default: return false;   // any other parameter type stays unset
    }
}

// Follows the Cocoa naming of setters: "title" becomes "setTitle:". Only the first letter changes.
std::string selectorForSetter(const std::string& name) {
    if (name.empty()) return "set:";
    std::string s = name;
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return "set" + s + ":";
}

// ---- Arguments of the page methods, read once at the top of each.

// The argument descriptions at `index` (a list of {"type", "value"}): an
// empty list when absent or not a list; nullptr when nested deeper than the
// bridge reads, which refuses the call.
const json* descriptionsAt(const json& args, std::size_t index) {
    // Static because callers keep a pointer to the list after this function returns.
    static const json kEmpty = json::array();
    const json* d = P::at(args, index);
    if (!d || !d->is_array()) return &kEmpty;
    return host::nestsDeeperThan(*d) ? nullptr : d;
}

// invoke / __execStatic: class name, selector, descriptions.
// __exec / __plusGetAttribute / __plusSetAttribute: object key, selector or
// property name, descriptions.
struct CallArgs {
    std::string target;  // class name or object key
    std::string name;    // selector or property name
    // Points into the arguments it was read from or at the static empty list, so it must not be
    // kept beyond the page call.
    const json* descriptions = nullptr;

    // Fails as a whole when either string is missing or the descriptions are refused. An absent
    // list is no failure: it reads as a call without arguments.
    static std::optional<CallArgs> read(const json& args) {
        auto target = P::getString(args, 0);
        auto name = P::getString(args, 1);
        const json* descriptions = descriptionsAt(args, 2);
        if (!target || !name || !descriptions) return std::nullopt;
        return CallArgs{*target, *name, descriptions};
    }
};

// __Instance: key, class name.
struct InstanceArgs {
    std::string key;
    std::string className;

    static std::optional<InstanceArgs> read(const json& args) {
        auto key = P::getString(args, 0);
        auto className = P::getString(args, 1);
        // An empty key is refused because trackObject would replace it with an automatic one that
        // the page is not told about.
        if (!key || key->empty() || !className) return std::nullopt;
        return InstanceArgs{*key, *className};
    }
};

// implements: key, protocol name, method names, callback id.
struct ImplementsArgs {
    std::string key;
    std::string protocol;
    const json* methods = nullptr;                 // a list; its non-strings are skipped
    std::optional<std::string> callbackId;         // needed only to make a new object

    static std::optional<ImplementsArgs> read(const json& args, std::size_t callbackIndex) {
        static const json kEmpty = json::array();
        auto key = P::getString(args, 0);
        auto protocol = P::getString(args, 1);
        const json* methods = P::at(args, 2);
        if (!key || key->empty() || !protocol) return std::nullopt;
        // A methods argument that is not a list reads as an empty one, so the call can still
        // create the object and add the protocol.
        return ImplementsArgs{*key, *protocol, methods && methods->is_array() ? methods : &kEmpty,
                              P::getString(args, callbackIndex)};
    }
};

// On the 6 series the system's legacy alert views must be driven from a
// later turn of the main queue, never from inside a page call.
bool runsAfterThisCall(const platform::Object& target) {
    // Compares only the beginning of the name, so longer class names that start with UIAlertView
    // are deferred as well.
    return PTDeviceOSInfo::systemVersion() == PTSystemVersion6Series && target.className().rfind("UIAlertView", 0) == 0;
}

// The types of a script-implemented method: the protocol's optional instance
// method of that name, else its required one, else "v@:@".
std::string typesForImplementedMethod(const platform::ProtocolInfo* protocol, const std::string& selector) {
    if (protocol) {
        for (bool required : {false, true})
            for (const auto& d : protocol->methods)
                if (d.instance && d.required == required && d.selector == selector) return d.types;
    }
    // This encoding describes a method that returns nothing and takes one object after the
    // receiver and the selector.
    return "v@:@";
}

// Shared by all instances of the plugin, so two of them do not hand out the same automatic key.
// The first one is "native_1".
std::atomic<int> g_nativeCounter{0};

}  // namespace

// ---- Plugin

PGInvocation::~PGInvocation() {
    // Undoes the registration made by indexToFrame, which exists only if a web view was answered
    // with a key.
    if (frameCloseObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*frameCloseObserver_);
}

std::string PGInvocation::nextAutomaticKey() { return "native_" + std::to_string(++g_nativeCounter); }

// Foundation and UIKit return private concrete classes behind their public ones. The page is told
// the public name, for example NSArray for __NSArray0; names not in the table pass unchanged.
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

// Without isFerryApp every frame may use the bridge, and so may a plugin that has no app context.
// With it, the calling frame has to exist and show a "file:" page.
bool PGInvocation::frameCanInvocate() const {
    auto context = appContext();
    if (!context || !context->isFerryApp) return true;
    auto frame = JSFrameContext();
    return frame && frame->webEngine().url().rfind("file:", 0) == 0;
}

// Answers the key under which the object is now held, or an empty string for a null object or a
// frame that may not use the bridge; callers test for that. The table's strong reference keeps the
// object alive until the key is released, given to another object or dropped with its frame.
std::string PGInvocation::trackObject(const Id& object, const std::string& key) {
    QV_ASSERT_MAIN_THREAD();
    if (!object || !frameCanInvocate()) return "";
    std::string k = key.empty() ? nextAutomaticKey() : key;
    objTable_[k] = object;
    // A key given again to another object no longer belongs to a frame.
    fastFrameIndexs_.erase(k);
    return k;
}

Id PGInvocation::objectForKey(const std::string& key) const {
    QV_ASSERT_MAIN_THREAD();
    auto it = objTable_.find(key);
    return it == objTable_.end() ? nullptr : it->second;
}

// Strings go to the page by value, other objects as a key. Each call tracks the object anew, so
// one returned twice has two keys, and each holds it until released. Null gives an empty JSON
// object.
json PGInvocation::describeObject(platform::Object* object) {
    Id obj = platform::retained(object);
    if (!obj) return json::object();
    // By default nlohmann::json throws when it serialises text that is not valid UTF-8, so native
    // text passes through validUTF8 first.
    if (auto text = reflection::stringValue(obj.get())) return basic(reflection::validUTF8(*text));
    std::string key = trackObject(obj);
    if (key.empty()) return json::object();
    return json{{"type", "object"}, {"className", fixClassName(obj->className())}, {"value", key}};
}

// Implemented methods and blocks are the page's own functions, called any
// number of times: no call of the host waits on them.
void PGInvocation::sendToCallback(const std::string& callbackId, const json& payload) {
    if (callbackId.empty()) return;
    auto result = SLVPluginResult::resultWithStatus(PGCommandStatusOK, payload);
    result->setKeepCallback(true);
    SLVCore::Instance().sendToPageFunction(frameID(), callbackId, result);
}

// Sets each described argument whose description fits the parameter's type
// encoding; everything else stays zero.
void PGInvocation::setArguments(Invocation& inv, const json& descriptions) {
    if (!descriptions.is_array()) return;
    const MethodSignature& sig = inv.methodSignature();
    // Slots 0 and 1 are the receiver and the selector: "v@:@i" has 4 arguments, of which the page
    // supplies 2. The test keeps the unsigned subtraction from wrapping around.
    std::size_t params = sig.numberOfArguments() >= 2 ? sig.numberOfArguments() - 2 : 0;
    // Surplus descriptions are ignored, and parameters without a description keep their zeroed
    // slot.
    std::size_t count = std::min(params, descriptions.size());
    for (std::size_t n = 0; n < count; ++n) {
        const json& d = descriptions[n];
        // A skipped description still uses up its position, so the ones after it do not shift to
        // the wrong parameter.
        if (!d.is_object()) continue;
        std::size_t index = n + 2;
        const TypeEncoding& t = sig.argumentType(index);
        std::string type = lowercase(P::getStringFromDict(d, "type").value_or(""));
        const json* value = P::member(d, "value");
        // An absent value is read as JSON null, so the branches below can test its type without a
        // pointer check.
        static const json kNull;
        const json& v = value ? *value : kNull;
        bool objectSlot = t.isObject();

        if (type == "jsonobject") {
            if (objectSlot && (v.is_object() || v.is_array())) inv.setObjectArgument(index, reflection::objectFromJSON(v));
        } else if (type == "object") {
            // An unknown key sets the slot to nil; the call still goes ahead.
            if (objectSlot && v.is_string()) inv.setObjectArgument(index, objectForKey(v.get<std::string>()));
        } else if (type == "@selector") {
            if (t.code == ':' && v.is_string()) inv.setStringArgument(index, v.get<std::string>());
        } else if (type == "cgrect") {
            // Four doubles are copied into the slot as raw bytes, so both the structure's name and
            // its 32-byte size have to match first. Missing members read as 0.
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
            // The parameter decides the form: a string object for an object slot, plain text for a
            // char pointer. Any other parameter stays zeroed.
            if (objectSlot) inv.setObjectArgument(index, reflection::makeString(v.get<std::string>()));
            else if (t.code == '*') inv.setStringArgument(index, v.get<std::string>());
        } else if (type == "null") {
            // nil: the zeroed slot already is
        } else if (type == "number" || type == "boolean") {
            // The parameter's own type picks the width. A number described for an object parameter
            // is dropped, since setNumber has no case for '@'.
            if (v.is_number()) setNumber(inv, index, t.code, v.get<double>());
            else if (v.is_boolean()) setNumber(inv, index, t.code, v.get<bool>() ? 1 : 0);
        } else if (type == "struct") {
            if (!t.isStruct() || !v.is_string()) continue;
            // The cast turns away keys that belong to other kinds of objects, and the size test
            // keeps the copy from differing from what the parameter holds.
            auto s = std::dynamic_pointer_cast<PGStruct>(objectForKey(v.get<std::string>()));
            if (s && s->size() == t.size) inv.setArgument(index, s->ptr(), s->size());
        } else if (type == "block" || type.rfind("@block", 0) == 0) {
            // The block reads its arguments by the parameter's declared
            // signature, whatever the page claims in its description.
            if (!t.isBlock() || !t.blockSignature || !v.is_string()) continue;
            // The value is the id of the page function to call. The block is given a weak
            // reference to this plugin, so holding the block does not keep the plugin alive.
            if (auto block = reflection::scriptBlock(t.blockSignature, weakSelf<PGInvocation>(), v.get<std::string>()))
                inv.setObjectArgument(index, block);
        }
        // any other type: left unset
    }
}

// Reads the raw result by the declared return type, not by what the page expects. Objects other
// than strings, and structures, are tracked and answered by key; classes are answered by name.
// Both callers deal with void beforehand, because there is no value to read then.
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
        // The page can hand this key back in a description of type "struct", where setArguments
        // looks it up again.
        return key.empty() ? json::object() : json{{"type", "struct"}, {"value", key}};
    }
    if (auto v = reflection::scalarValue(t.code, p)) return basic(*v);
    return basic(readAs<std::int32_t>(p));
}

// Tells two misses apart: an unknown key answers null, while an object without the method answers
// an empty JSON object. A standard exception from the native call is logged and answered with
// null, so it does not travel on into the bridge.
SyncResult PGInvocation::callOnObject(const std::string& key, const std::string& selector, const json& args) {
    try {
        Id target = objectForKey(key);
        if (!target) return resultWithNull();
        const platform::MethodInfo* method =
            target->isa() ? ObjectRuntime::shared().findMethod(target->isa(), selector) : nullptr;
        if (!method) return resultWithJSON(json::object());
        auto sig = MethodSignature::signatureWithObjCTypes(method->types);
        // An encoding with fewer than two arguments lacks the receiver and selector slots that
        // setArguments counts past.
        if (!sig || sig->numberOfArguments() < 2) return resultWithNull();
        // Declared before the invocation, so it ends after it. An object result has been stored in
        // the table by convertReturn by then, so draining the pool does not destroy it.
        platform::AutoreleasePool pool;
        // Shared instead of local because the deferred branch hands it on to a later turn of the
        // main loop.
        auto inv = std::make_shared<Invocation>(sig);
        inv->setTarget(target);
        inv->setSelector(selector);
        setArguments(*inv, args);
        if (runsAfterThisCall(*target)) {
            // The call has not run yet, so there is no return value to answer
            // with. The invocation keeps its target and arguments until then.
            void* imp = method->imp;
            // The task needs its own pool and its own catch, since those of this function have
            // ended by the time it runs.
            platform::postToMain([inv, imp] {
                try {
                    platform::AutoreleasePool later;
                    inv->invoke(imp);
                } catch (const std::exception& e) {
                    invocationLogLine(e.what());
                }
            });
            return resultWithNull();
        }
        inv->invoke(method->imp);
        if (sig->methodReturnType().isVoid()) return resultWithNull();
        return resultWithJSON(convertReturn(*inv));
    } catch (const std::exception& e) {
        invocationLogLine(e.what());
        return resultWithNull();
    }
}

// Here an unknown class or method answers null and a void method answers an empty JSON object, the
// reverse of what callOnObject does for a missing method and a void one. The isInvoke flag matters
// only when the native method throws: it then gives no result instead of null.
SyncResult PGInvocation::callClassMethod(const std::string& className, const std::string& selector, const json& args,
                                         bool isInvoke) {
    try {
        platform::ClassInfo* cls = ObjectRuntime::shared().classFromString(className);
        const platform::MethodInfo* method = cls ? ObjectRuntime::shared().findMethod(cls, selector, true) : nullptr;
        auto sig = method ? MethodSignature::signatureWithObjCTypes(method->types) : nullptr;
        if (!sig || sig->numberOfArguments() < 2) return resultWithNull();
        platform::AutoreleasePool pool;
        Invocation inv(sig);
        // Class methods run without a receiver object.
        inv.setSelector(selector);
        setArguments(inv, args);
        inv.invoke(method->imp);
        if (sig->methodReturnType().isVoid()) return resultWithJSON(json::object());
        return resultWithJSON(convertReturn(inv));
    } catch (const std::exception& e) {
        invocationLogLine(e.what());
        return isInvoke ? SyncResult::none() : resultWithNull();
    }
}

// Answers the instance and class method names of a class in two lists. An unknown class gives an
// empty JSON object, a missing name null.
SyncResult PGInvocation::import(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto name = P::getString(m.arguments, 0);
    if (!frameCanInvocate()) return resultWithNull();
    if (!name) return resultWithNull();
    platform::ClassInfo* cls = ObjectRuntime::shared().classFromString(*name);
    if (!cls) return resultWithJSON(json::object());
    // Leaves out names that begin with an underscore, a common mark of private methods, or with a
    // dot, such as the runtime's ".cxx_destruct".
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
    QV_ASSERT_MAIN_THREAD();
    auto name = P::getString(m.arguments, 0);
    if (!frameCanInvocate()) return resultWithNull();
    platform::ClassInfo* cls = name ? ObjectRuntime::shared().classFromString(*name) : nullptr;
    if (!cls) return resultWithNull();
    json list = json::array();
    // Starts at the class itself, so its own name comes first and the root class last.
    for (platform::ClassInfo* c = cls; c; c = c->superclass) list.push_back(c->name);
    return resultWithArray(list);
}

// Takes the same path as __execStatic and differs only in its answer when the native method
// throws.
SyncResult PGInvocation::invoke(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = CallArgs::read(m.arguments);
    if (!frameCanInvocate() || !args) return resultWithNull();
    return callClassMethod(args->target, args->name, *args->descriptions, true);
}

SyncResult PGInvocation::__execStatic(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = CallArgs::read(m.arguments);
    if (!frameCanInvocate() || !args) return resultWithNull();
    return callClassMethod(args->target, args->name, *args->descriptions, false);
}

SyncResult PGInvocation::__newObject(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto name = P::getString(m.arguments, 0);
    if (!frameCanInvocate()) return resultWithNull();
    platform::ClassInfo* cls = name ? ObjectRuntime::shared().classFromString(*name) : nullptr;
    Id obj = cls ? cls->createInstance() : nullptr;
    std::string key = trackObject(obj);
    if (key.empty()) return resultWithNull();
    // The name is certain to be present here: a key exists only if a class was found by that name.
    return resultWithJSON(json{{"type", "object"}, {"className", *name}, {"value", key}});
}

SyncResult PGInvocation::__Instance(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = InstanceArgs::read(m.arguments);
    if (!frameCanInvocate()) return resultWithNull();
    platform::ClassInfo* cls = args ? ObjectRuntime::shared().classFromString(args->className) : nullptr;
    // Objects are made whole by the class's default initialiser; a class
    // without one gets no half-made instance.
    if (!cls || !cls->factory) return SyncResult::none();
    try {
        // The page chose the key and is not told whether this worked. If construction throws, the
        // table is not touched, so an object already held under the key stays there.
        trackObject(cls->createInstance(), args->key);
    } catch (const std::exception& e) {
        invocationLogLine(e.what());
    }
    return SyncResult::none();
}

SyncResult PGInvocation::__exec(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = CallArgs::read(m.arguments);
    if (!frameCanInvocate() || !args) return resultWithNull();
    return callOnObject(args->target, args->name, *args->descriptions);
}

// Reads a property by calling the method of that name without arguments. The descriptions are not
// passed on, but a list nested too deep still refuses the call.
SyncResult PGInvocation::__plusGetAttribute(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = CallArgs::read(m.arguments);
    if (!frameCanInvocate() || !args) return resultWithNull();
    return callOnObject(args->target, args->name, json::array());
}

// Sets a property through its setter: "alpha" with one description calls "setAlpha:" with that
// value.
SyncResult PGInvocation::__plusSetAttribute(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = CallArgs::read(m.arguments);
    if (!frameCanInvocate() || !args) return resultWithNull();
    return callOnObject(args->target, selectorForSetter(args->name), *args->descriptions);
}

// Drops the table's reference, which destroys the object unless something else holds it. An
// unknown key is no error, and the answer is null either way. Both maps are cleared so that no
// frame entry is left for a key that is gone.
SyncResult PGInvocation::__release(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto key = P::getString(m.arguments, 0);
    if (!frameCanInvocate()) return resultWithNull();
    if (key) {
        objTable_.erase(*key);
        fastFrameIndexs_.erase(*key);
    }
    return resultWithNull();
}

// Creates the script-implemented object on the first call for a key and extends it on later ones.
// Only the first needs a callback id; a later call keeps the id the object already has.
SyncResult PGInvocation::implements(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = ImplementsArgs::read(m.arguments, callbackIdIndex());
    if (!frameCanInvocate() || !args) return resultWithNull();
    auto& rt = ObjectRuntime::shared();

    Id obj = objectForKey(args->key);
    if (!obj) {
        if (!args->callbackId) return resultWithNull();
        obj = JSImplements::make(*args->callbackId, weakSelf<PGInvocation>());
        if (trackObject(obj, args->key).empty()) return resultWithNull();
    }
    // Forwarders go only on JSImplements: other classes keep their own methods.
    if (!std::dynamic_pointer_cast<JSImplements>(obj) || !obj->isa()) return resultWithNull();
    platform::ClassInfo* cls = obj->isa();

    platform::ProtocolInfo* protocol = rt.protocolFromString(args->protocol);
    // An unknown protocol does not fail the call; its methods then get the fallback types.
    if (protocol && !rt.conformsTo(cls, args->protocol)) rt.addProtocol(cls, args->protocol);
    for (const auto& name : *args->methods) {
        if (!name.is_string()) continue;
        const std::string& selector = name.get_ref<const std::string&>();
        // Selectors the class already answers are left as they are, so listing a name twice or
        // repeating the call adds nothing new.
        if (selector.empty() || rt.respondsTo(cls, selector)) continue;
        std::string types = typesForImplementedMethod(protocol, selector);
        // Where there is no forwarder for the types, the method is left out and the rest of the
        // list is still handled.
        if (void* imp = reflection::protocolForwarder(types)) rt.addMethod(cls, selector, types, imp);
    }
    return resultWithJSON(json{{"type", "object"}, {"className", "JSImplements"}, {"value", args->key}});
}

// The frame pointer serves only for comparison and is not followed, so it may be kept after the
// frame is gone. The observer is registered with the first key and serves later ones too.
void PGInvocation::indexToFrame(const std::string& key, const void* frame) {
    fastFrameIndexs_[key] = frame;
    if (frameCloseObserver_) return;
    // A strong capture would keep the plugin alive through the observer, which is removed only in
    // the plugin's destructor.
    auto weak = weakSelf<PGInvocation>();
    frameCloseObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreAppFrameDidCloseNotificationKey, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->doFrameClose(n.object);
        });
}

void PGInvocation::doFrameClose(const void* frame) {
    QV_ASSERT_MAIN_THREAD();
    for (auto it = fastFrameIndexs_.begin(); it != fastFrameIndexs_.end();) {
        if (it->second == frame) {
            // The key is read through the iterator, so the object has to go first. The next line
            // then continues from the iterator that erase returns, because the erased one is no
            // longer valid.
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
    // Recorded after tracking, because trackObject removes any frame entry the key had.
    indexToFrame(key, frame.get());
    return resultWithJSON(json{{"type", "object"}, {"className", view->className()}, {"value", key}});
}

SyncResult PGInvocation::getWebviewById(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto id = P::getString(m.arguments, 0);
    if (!frameCanInvocate()) return resultWithNull();
    auto context = appContext();
    // A missing id or context leads to a null frame, which answerWebView answers with null.
    return answerWebView(id && context ? context->appWindow().getFrameByID(*id) : nullptr);
}

SyncResult PGInvocation::currentWebview(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    if (!frameCanInvocate()) return resultWithNull();
    return answerWebView(JSFrameContext());
}

// Gives one argument per description, in the same order. A description of unknown type stays in
// the list without a type, which makes prepareCallInterface refuse the whole list instead of
// shifting the rest.
std::vector<std::shared_ptr<PGFFIArgument>> PGInvocation::cFunctionArguments(const json& descriptions) {
    std::vector<std::shared_ptr<PGFFIArgument>> arguments;
    if (!descriptions.is_array()) return arguments;
    for (const auto& d : descriptions) {
        auto arg = std::make_shared<PGFFIArgument>();
        std::string type = d.is_object() ? lowercase(P::getStringFromDict(d, "type").value_or("")) : "";
        const json* value = d.is_object() ? P::member(d, "value") : nullptr;
        if (type == "object") {
            // The type has to be set before the object, because setObject ignores objects while
            // the type is not '@' or '#'.
            arg->setTypeEncoding('@');
            arg->setObject(value && value->is_string() ? objectForKey(value->get<std::string>()) : nullptr);
        } else if (type == "string") {
            arg->setTypeEncoding('@');
            arg->setObject(value && value->is_string() ? reflection::makeString(value->get<std::string>()) : nullptr);
        } else if (type == "null") {
            // Nothing is written afterwards: the zeroed storage already reads as nil.
            arg->setTypeEncoding('@');
        } else if (type == "number" || type == "boolean") {
            // Numbers and booleans both use a 32-bit integer slot, so true is stored as 1. A value
            // that is neither leaves 0.
            arg->setTypeEncoding('i');
            if (value) arg->fromValue(*value);
        }
        arguments.push_back(std::move(arg));
    }
    return arguments;
}

SyncResult PGInvocation::__execCFunction(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json* descriptions = descriptionsAt(m.arguments, 1);
    if (!frameCanInvocate() || !descriptions) return resultWithNull();
    auto arguments = cFunctionArguments(*descriptions);
    // The call interface is prepared only for fully typed arguments, with
    // their real count. No function is looked up or called.
    ffi_cif cif;
    std::vector<ffi_type*> types;
    // The result is not needed, as the page gets null whether or not the interface could be
    // prepared.
    PGFFIArgument::prepareCallInterface(arguments, &ffi_type_void, cif, types);
    return resultWithNull();
}

// Answers null without reading its arguments; no library is loaded.
SyncResult PGInvocation::__loadDylib(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    frameCanInvocate();
    return resultWithNull();
}

// Both can be called by the page but have no effect and give no result.
SyncResult PGInvocation::setAttribute(const PGMethod&) { return SyncResult::none(); }
SyncResult PGInvocation::getAttribute(const PGMethod&) { return SyncResult::none(); }

// Binds each name the page can call to the member function of the same name. A handler that is not
// listed here cannot be reached through this table.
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
