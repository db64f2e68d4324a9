// The reflection bridge's __exec of a trivial method (page arguments in,
// JSON description out) against a bare libffi call of the same thunk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ffi.h>

#include "host/PGPlugin.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/ObjectRuntime.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PagePlugins.hpp"

namespace {

class BenchTarget : public PGObject {};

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
        call = PGMethod(nlohmann::json::array({key, "answer:", {{{"type", "number"}, {"value", 41}}}}));
    }
};

struct BareCall {
    ffi_cif cif;
    ffi_type* args[3] = {&ffi_type_pointer, &ffi_type_pointer, &ffi_type_sint32};
    std::shared_ptr<BenchTarget> target = std::make_shared<BenchTarget>();
    BareCall() { ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 3, &ffi_type_sint32, args); }
    int run(int x) {
        platform::Object* self = target.get();
        const char* sel = "answer:";
        void* values[] = {&self, &sel, &x};
        ffi_arg ret = 0;
        ffi_call(&cif, FFI_FN(&answer), &ret, values);
        return static_cast<int>(ret);
    }
};

double bareNanosPerCall() {
    BareCall bare;
    constexpr int n = 200000;
    int sink = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) sink += bare.run(i);
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
    return ns / n;
}

void BM_BridgeExec(benchmark::State& state) {
    Bridge bridge;
    double bare = bareNanosPerCall();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SyncResult r = bridge.plugin->callPageMethod("__exec", bridge.call);
        benchmark::DoNotOptimize(r);
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["bare_ns"] = bare;
    state.counters["ratio_vs_bare_ffi"] = bare > 0 ? ns / bare : 0;
}
BENCHMARK(BM_BridgeExec);

void BM_BareFFICall(benchmark::State& state) {
    BareCall bare;
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bare.run(++x));
}
BENCHMARK(BM_BareFFICall);

}  // namespace

BENCHMARK_MAIN();
