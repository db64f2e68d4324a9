// Property lists (XML and binary) come from other apps' pasteboard payloads,
// preferences files and files a previous version left behind: both readers,
// the JSON view and the writers must hold up on any bytes.
#include <cstddef>
#include <cstdint>

#include "platform/PropertyList.hpp"

namespace fuzz_property_list {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto json = platform::parsePropertyList(data, size)) {
        (void)platform::writeXMLPropertyList(*json);
        (void)platform::writeBinaryPropertyList(*json);
    }
    (void)platform::parseBinaryPropertyListValue(data, size);
    auto value = platform::parsePropertyListValue(data, size);
    if (!value) return 0;
    (void)platform::plistToJSON(*value);
    (void)platform::binaryPropertyListSize(*value);
    if (auto bytes = platform::writeBinaryPropertyList(*value)) {
        // What we wrote we can read back.
        if (!platform::parsePropertyListValue(bytes->data(), bytes->size())) __builtin_trap();
    }
    return 0;
}

}  // namespace fuzz_property_list
