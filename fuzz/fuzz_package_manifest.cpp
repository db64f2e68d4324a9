// A package's manifest and feature list are read from its folder at start:
// any bytes there start the engine with an application whose launch page
// stays inside the www folder, whose own folders stay inside the sandbox,
// and whose settings keep their ranges.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/AlipayFuzzSandbox.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "platform/Bundle.hpp"
#include "platform/Sandbox.hpp"

namespace fuzz_package_manifest {

namespace {

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// `path`, read without climbing, lies inside `folder`.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    auto& sandbox = platform::Sandbox::shared();
    const auto pkg = sandbox.tmp() / "fuzz-package";
    std::error_code ec;
    std::filesystem::create_directories(pkg / "www", ec);
    // The same bytes as the manifest and as the feature list.
    write(pkg / "www" / "manifest.json", data, size);
    write(pkg / "features.json", data, size);
    platform::Bundle::mainBundle().setPath(pkg);

    SLVCore::resetForTesting();
    if (!SLVCore::initEngineWihtOptions(nlohmann::json::object(), 0, {})) __builtin_trap();
    auto& core = SLVCore::Instance();
    const auto app = core.appManager().getFirstApp();
    if (!app) __builtin_trap();
    const auto& info = app->appInfo();
    if (!inside(info.wwwPath / info.launchPath, info.wwwPath)) __builtin_trap();
    for (const auto& dir : {info.documentPath, info.dataPath, info.logPath})
        if (!inside(dir, sandbox.root())) __builtin_trap();
    const auto settings = core.settings();
    if (!settings || (settings->statusBarStyle != 0 && settings->statusBarStyle != 1)) __builtin_trap();
    const auto orientations = settings->supportedInterfaceOrientations;
    if (orientations == 0 || (orientations & ~UIInterfaceOrientationMaskAll) != 0) __builtin_trap();
    (void)app->manifest().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const auto& feature : app->featureList().features()) (void)app->featureList().getPuginInfo(feature);
    SLVCore::resetForTesting();
    return 0;
}

}  // namespace fuzz_package_manifest
