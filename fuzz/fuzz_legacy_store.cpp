// The storage import reads files a previous version left in the data folder:
// a property list, or an AES-enciphered keyed archive. Neither may crash a
// start (a file that cannot be read stays for the next one).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/QVAESExtensions.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/PropertyList.hpp"
#include "plugins/page/PGNStorage.hpp"

namespace fuzz_legacy_store {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)platform::parsePropertyList(data, size);
    const std::vector<std::uint8_t> bytes(data, data + size);
    auto plain = qv_AESDecryptWithKey(bytes, PGNStorage::getAESKey());
    if (!plain) return 0;
    // Deciphering what we encipher gives it back.
    auto again = qv_AESEncryptWithKey(*plain, PGNStorage::getAESKey());
    if (!again || *again != bytes) __builtin_trap();
    if (auto archive = platform::KeyedUnarchiver::fromData(*plain)) (void)archive->decodeRootObject();
    (void)platform::unarchiveStringDictionary(*plain);
    return 0;
}

}  // namespace fuzz_legacy_store
