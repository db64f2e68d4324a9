// The earlier one-file JSON store is read back once from an application's
// data folder, where anything may have damaged it: any bytes there import
// or hold nothing, the file is gone afterwards, and each text entry of a
// readable store reads back, from the store and from the database after a
// restart.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/AlipayFuzzSandbox.hpp"
#include "host/StorageManager.hpp"
#include "platform/Sandbox.hpp"

namespace fuzz_json_store_import {

namespace {

constexpr const char* kDomain = "fuzz.app";

// Every text entry the file holds reads back from a store of its domain.
void expectEntries(const nlohmann::json& items, const std::string& domain, const std::filesystem::path& root) {
    StorageManager store(domain);
    store.setRootPath(root);
    for (const auto& [key, value] : items.items())
        if (value.is_string() && store.getItem(key) != value.get<std::string>()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    const auto root = platform::Sandbox::shared().tmp() / "fuzz-json-store";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root, ec);
    const auto file = root / StorageManager::kJSONFileName;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    {
        StorageManager store(kDomain);
        store.setRootPath(root);
        if (std::filesystem::exists(file, ec)) __builtin_trap();
        (void)store.getAllKeys();
    }
    const auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!doc.is_object()) return 0;
    const auto items = doc.find("items");
    if (items == doc.end() || !items->is_object()) return 0;
    const auto domain = doc.find("domain");
    expectEntries(*items, domain != doc.end() && domain->is_string() ? domain->get<std::string>() : kDomain, root);
    return 0;
}

}  // namespace fuzz_json_store_import
