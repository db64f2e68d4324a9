// The reflection bridge's __exec of a trivial method (page arguments in,
// JSON description out) against a bare libffi call of the same thunk,
// alternating, with the two results compared.
//   bench_reflection [--calls=200000] [--rounds=7]
#include <ffi.h>

#include <optional>

#include "bench/BenchSupport.hpp"

#include "host/PGPlugin.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/ObjectRuntime.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PagePlugins.hpp"

namespace {

// Registers a one-method class with the object runtime, then calls that method both through the
// page plugin and through a prepared libffi call. Bridge's constructor builds its side in steps
// that feed each other: the class must be registered before an object of it is requested, and the
// key in that reply goes into the request that the timed calls reuse. The first reply, taken
// before timing, is the reference: its number must equal the bare result, and the timed replies
// must equal it.
class BenchTarget : public PGObject {};

// Receiver and selector come first, then the int; the "i@:i" encoding and BareCall's argument
// types describe this same signature, so the three must change together.
int answer(platform::Object*, const char*, int x) { return x + 1; }

struct Bridge {
    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
    std::shared_ptr<PGPlugin> plugin;
    std::string key;
    PGMethod call;

    Bridge() {
        registerPagePlugins();
        auto& rt = platform::ObjectRuntime::shared();
        if (!rt.classFromString("BenchTarget")) {
            auto* cls = rt.registerClassOf<BenchTarget>("BenchTarget", "NSObject");
            rt.addMethod(cls, "answer:", "i@:i", reinterpret_cast<void*>(&answer));
        }
        ctx = std::make_shared<SLVCoreAppContext>();
        ctx->featureList().set("Invocation", {"PGInvocation", {}, nlohmann::json::object()});
        frame = ctx->appWindow().createFrame("file:///www/index.html", nlohmann::json::object(), "bench");
        plugin = ctx->pluginFor("Invocation", frame);
        key = plugin->callPageMethod("__newObject", PGMethod(nlohmann::json::array({"BenchTarget"}))).value()["value"];
        // The braces build a one-element array holding an object, [{"type": "number", "value":
        // 41}]: the outer pair is the argument list, the inner one the single argument.
        call = PGMethod(nlohmann::json::array({key, "answer:", {{{"type", "number"}, {"value", 41}}}}));
    }
};

struct BareCall {
    ffi_cif cif;
    // libffi keeps a pointer to this array inside cif rather than copying it, so the array has to
    // live as long as cif does.
    ffi_type* args[3] = {&ffi_type_pointer, &ffi_type_pointer, &ffi_type_sint32};
    std::shared_ptr<BenchTarget> target = std::make_shared<BenchTarget>();
    BareCall() { ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 3, &ffi_type_sint32, args); }
    int run(int x) {
        platform::Object* self = target.get();
        const char* sel = "answer:";
        void* values[] = {&self, &sel, &x};
        // libffi widens small integer results to a full ffi_arg, so a plain int here could be
        // written past its end.
        ffi_arg ret = 0;
        ffi_call(&cif, FFI_FN(&answer), &ret, values);
        return static_cast<int>(ret);
    }
};

// The number in the bridge's answer ({"type": "number", "value": 42}-like).
std::optional<long long> numberIn(const nlohmann::json& j) {
    // Wrappers are unpacked recursively, "value" before "result": {"value": {"value": 42}} gives
    // 42. A present "value" without a number ends the search with nullopt.
    if (j.is_number()) return j.get<long long>();
    if (j.is_object()) {
        for (const char* key : {"value", "result"})
            if (j.contains(key)) return numberIn(j[key]);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const long calls = args.get("calls", 200000);
    const int rounds = static_cast<int>(args.get("rounds", 7));
    Bridge bridge;
    BareCall bare;
    const SyncResult first = bridge.plugin->callPageMethod("__exec", bridge.call);
    const auto value = numberIn(first.value());
    bench::agree(value && *value == bare.run(41), "the bridge answered " + first.encoded() +
                                                      ", the bare call " + std::to_string(bare.run(41)));
    long long answered = 0, sink = 0;
    const auto pair = bench::alternate(
        rounds,
        [&] {
            // Each matching reply adds 1, so the defaults must reach 200000 * 7 = 1400000.
            for (long i = 0; i < calls; ++i) answered += bridge.plugin->callPageMethod("__exec", bridge.call) == first;
        },
        [&] {
            for (long i = 0; i < calls; ++i) sink += bare.run(static_cast<int>(i));
        });
    bench::agree(answered == static_cast<long long>(calls) * rounds,
                 "the bridge gave the first answer to " + std::to_string(answered) + " of " +
                     std::to_string(static_cast<long long>(calls) * rounds) + " timed calls");
    if (sink == 0) std::puts("");
    bench::report("reflection exec vs bare libffi", pair.ratio(), 50.0,
                  "ours " + std::to_string(pair.ours / calls * 1e9) + " ns, bare " +
                      std::to_string(pair.anchor / calls * 1e9) + " ns a call");
    return bench::exitStatus();
}
