// Keyed archives come from files a previous version left behind (the legacy
// storage import) and from other apps' payloads: decoding must hold up.
#include <cstddef>
#include <cstdint>

#include "platform/KeyedArchive.hpp"

namespace fuzz_keyed_archive {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)platform::unarchiveStringDictionary(data, size);
    auto archive = platform::KeyedUnarchiver::fromData(data, size);
    if (!archive) return 0;
    (void)archive->decodeRootObject();
    (void)archive->className();
    for (const char* key : {"root", "NS.keys", "NS.objects", "NS.string", "$class"}) {
        (void)archive->decodeObject(key);
        (void)archive->decodeInt64(key);
        (void)archive->decodeDouble(key);
        if (auto nested = archive->decoderForKey(key)) (void)nested->decodeRootObject();
    }
    return 0;
}

}  // namespace fuzz_keyed_archive
