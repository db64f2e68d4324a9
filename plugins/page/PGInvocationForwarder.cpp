/*
 * Turns calls made by native code into messages for page script. protocolForwarder hands out one
 * native entry point per type encoding, and scriptBlock wraps a callback id in a native block.
 * Both read the raw arguments on the calling thread into CapturedArgument values and post the rest
 * of the work to the main queue. There the weak bridge is locked, objects are described or
 * tracked, and the JSON goes out through sendToCallback. If the bridge is gone by then, the call
 * is dropped.
 */
#include "plugins/page/PGInvocationForwarder.hpp"

#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/MainLoop.hpp"
#include "plugins/page/JSImplements.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PGInvocationClasses.hpp"
#include "plugins/page/PGNativeValue.hpp"

using nlohmann::json;
using platform::Id;
using platform::MethodSignature;
using platform::TypeEncoding;

namespace reflection {

namespace {

void logLine(const std::string& line) { platform::ObjectRuntime::shared().log(line); }

// The object table and the page callbacks belong to the main queue, so a
// call's arguments are captured where it is made (objects kept alive,
// scalars as values) and described on the main queue.
struct CapturedArgument {
    Id object;   // for object parameters (empty for nil)
    bool isObject = false;
    json value;  // everything else, already described
};

// Guards the forwarder table alone. Forwarded calls do not take it, since each closure already
// carries the signature it needs.
std::mutex g_forwarderMutex;
std::map<std::string, std::unique_ptr<platform::NativeClosure>>& forwarders() {
    // The map is allocated once and not deleted, so entry points already given to native code are
    // not destroyed with the other statics at process exit.
    static auto* table = new std::map<std::string, std::unique_ptr<platform::NativeClosure>>();
    return *table;
}

// Here args has the receiver at 0, the selector at 1 and the parameters from 2 on, the same
// indexes as the signature. Whatever the page needs is copied out of args before posting, because
// the caller's storage need not outlast the call.
void forwardProtocolCall(const MethodSignature& sig, void** args) {
    try {
        platform::Object* self = readAs<platform::Object*>(args[0]);
        // Only JSImplements objects carry page callbacks; anything else (a
        // subclass instance reaching the method some other way) gets the
        // zero value.
        auto* impl = dynamic_cast<JSImplements*>(self);
        if (!impl || impl->callbackID.empty()) return;
        std::weak_ptr<PGInvocation> bridge = impl->bridge;
        std::string callbackId = impl->callbackID;
        const char* selector = readAs<const char*>(args[1]);
        std::string method = selector ? selector : "";
        std::vector<CapturedArgument> captured;
        for (std::size_t i = 2; i < sig.numberOfArguments(); ++i) {
            const TypeEncoding& t = sig.argumentType(i);
            const void* p = args[i];
            if (t.isObject()) {
                captured.push_back({platform::retained(readAs<platform::Object*>(p)), true, nullptr});
            } else if (t.code == '#') {
                auto* cls = readAs<platform::ClassInfo*>(p);
                // A nil class, like a null C string below, is sent as an empty object rather than
                // left out, so the arguments after it keep their positions.
                captured.push_back({nullptr, false, cls ? basic(cls->name) : json::object()});
            } else if (t.code == '*') {
                const char* text = readAs<const char*>(p);
                captured.push_back({nullptr, false, text ? basic(validUTF8(text)) : json::object()});
            } else if (auto v = scalarValue(t.code, p)) {
                captured.push_back({nullptr, false, basic(*v)});
            }
            // structures, pointers, blocks and selectors are skipped
        }
        // The lambda must own what it uses: it may run after this function has returned, so it
        // holds copies and a weak bridge, and nothing that points into args.
        platform::runOnMain([bridge, callbackId, method, captured = std::move(captured)] {
            try {
                auto self = bridge.lock();
                if (!self) return;
                json list = json::array();
                for (const auto& c : captured) list.push_back(c.isObject ? self->describeObject(c.object.get()) : c.value);
                self->sendToCallback(callbackId, json{{"method", method}, {"arguments", std::move(list)}});
            } catch (const std::exception& e) {
                logLine(std::string("PProtrol_Bridge -- E -- ") + e.what());
            }
        });
    } catch (const std::exception& e) {
        // Caught here so that the exception does not unwind into the native code that made the
        // call. The posted lambda has its own handler because it may run after this try block has
        // ended.
        logLine(std::string("PProtrol_Bridge -- E -- ") + e.what());
    }
}

void sendBlockCall(const std::weak_ptr<PGInvocation>& bridge, const std::string& callbackId,
                   const std::vector<CapturedArgument>& captured) {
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
        // An object goes out as its class name and the key trackObject returned for it; nil
        // becomes JSON null and so keeps its place in the list.
        list.push_back(c.object ? json{{"type", "object"},
                                       {"className", PGInvocation::fixClassName(c.object->className())},
                                       {"value", key}}
                                : json(nullptr));
    }
    self->sendToCallback(callbackId, list);
}

}  // namespace

void* protocolForwarder(const std::string& types) {
    auto sig = MethodSignature::signatureWithObjCTypes(types);
    // forwardProtocolCall reads args[0] as an object and args[1] as a selector without checking,
    // so other encodings are refused here. "v@:" passes with no parameters, while "v@" does not.
    if (!sig || sig->numberOfArguments() < 2 || !sig->argumentType(0).isObject() || sig->argumentType(1).code != ':')
        return nullptr;
    std::lock_guard lock(g_forwarderMutex);
    auto& slot = forwarders()[types];
    if (!slot) {
        // The closure holds a bare pointer, so the signature handed to make has to stay alive for
        // as long as the closure can be called.
        const MethodSignature* raw = sig.get();
        slot = platform::NativeClosure::make(sig, [raw](void** args, void*) { forwardProtocolCall(*raw, args); });
    }
    return slot ? slot->code() : nullptr;
}

std::size_t protocolForwarderCount() {
    std::lock_guard lock(g_forwarderMutex);
    return forwarders().size();
}

std::shared_ptr<platform::Block> scriptBlock(std::shared_ptr<const MethodSignature> signature,
                                             std::weak_ptr<PGInvocation> bridge, std::string callbackId) {
    return platform::Block::make(std::move(signature), [bridge = std::move(bridge), callbackId = std::move(callbackId)](
                                                           const platform::Block& b, void** args, void*) {
        const MethodSignature& bs = b.signature();
        std::vector<CapturedArgument> captured;
        for (std::size_t i = 1; i < bs.numberOfArguments(); ++i) {
            const TypeEncoding& t = bs.argumentType(i);
            // The signature counts the block receiver as argument 0 but args does not contain it,
            // hence the shift: the first real parameter is argument 1 and is read from args[0].
            const void* p = args[i - 1];
            if (t.isObject()) {
                captured.push_back({platform::retained(readAs<platform::Object*>(p)), true, nullptr});
            } else if (auto v = scalarValue(t.code, p)) {
                captured.push_back({nullptr, false, json{{"type", "base"}, {"value", *v}}});
            }
            // pointers, structures and nested blocks produce nothing
        }
        platform::runOnMain([bridge, callbackId, captured = std::move(captured)] { sendBlockCall(bridge, callbackId, captured); });
    });
}

}  // namespace reflection
