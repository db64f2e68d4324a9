// Type encodings reach the reflection bridge from pages (signatures of
// implemented methods, structure arguments): the parsers must hold up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Invocation.hpp"
#include "platform/ObjectRuntime.hpp"
#include "plugins/page/PGFFIArgument.hpp"

namespace fuzz_type_encoding {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at < std::min<std::size_t>(text.size(), 64); ++at) {
        platform::TypeEncoding type;
        if (platform::MethodSignature::parseType(text.substr(at), type) && type.text.empty()) __builtin_trap();
    }
    if (auto signature = platform::MethodSignature::parse(text)) {
        for (std::size_t i = 0; i < signature->numberOfArguments(); ++i) (void)signature->argumentOffset(i);
        (void)signature->frameSize();
    }
    int parsed = 0;
    (void)PGFFIArgument::typeEncodingsFromStructureTypeEncoding(text, &parsed);
    if (parsed < 0 || static_cast<std::size_t>(parsed) > text.size()) __builtin_trap();
    (void)PGFFIArgument::sizeOfStructure(text);
    for (char c : text.substr(0, 16)) {
        (void)PGFFIArgument::sizeForType(c);
        (void)PGFFIArgument::alignmentForType(c);
    }
    // The parsers note refused encodings in the runtime's process-wide log;
    // each input leaves it as it found it, so that every input is checked
    // for leaks on its own.
    platform::ObjectRuntime::shared().clearLog();
    return 0;
}

}  // namespace fuzz_type_encoding
