// The keychain's store file is read back from the sandbox, where anything
// may have damaged it: any bytes there read as a store or as none, the items
// read keep their form, and an item added afterwards is stored so that it
// reads back from the file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/AlipayFuzzSandbox.hpp"
#include "platform/Keychain.hpp"

namespace fuzz_keychain_store {

namespace {

using nlohmann::json;
namespace K = platform;

const json& addedItem() {
    static const json item{{K::kSecClass, K::kSecClassGenericPassword},
                           {K::kSecAttrService, "fuzz.service"},
                           {K::kSecAttrAccount, "fuzz-account"},
                           {K::kSecValueData, json::binary({1, 2, 3})}};
    return item;
}

bool addedItemReads() {
    json result;
    const json query{{K::kSecClass, K::kSecClassGenericPassword},
                     {K::kSecAttrService, "fuzz.service"},
                     {K::kSecAttrAccount, "fuzz-account"},
                     {K::kSecReturnData, true}};
    return K::SecItemCopyMatching(query, &result) == K::errSecSuccess && result == json::binary({1, 2, 3});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    auto& keychain = K::Keychain::shared();
    const auto path = keychain.storePath();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    keychain.reload();

    json all;
    const json every{{K::kSecClass, K::kSecClassGenericPassword},
                     {K::kSecReturnAttributes, true},
                     {K::kSecReturnData, true},
                     {K::kSecMatchLimit, K::kSecMatchLimitAll}};
    if (K::SecItemCopyMatching(every, &all) == K::errSecSuccess && !all.is_array()) __builtin_trap();

    K::SecItemDelete({{K::kSecClass, K::kSecClassGenericPassword}, {K::kSecAttrService, "fuzz.service"}});
    if (K::SecItemAdd(addedItem()) == K::errSecSuccess) {
        if (!addedItemReads()) __builtin_trap();
        keychain.reload();
        if (!addedItemReads()) __builtin_trap();
    }
    return 0;
}

}  // namespace fuzz_keychain_store
