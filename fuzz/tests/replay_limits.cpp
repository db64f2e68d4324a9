// A replay-only target that misbehaves on purpose, so that the replay's
// limits are seen to work: "hang" never returns, "allocate" asks for 4 GiB
// and writes to every page of it. Anything else returns at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace replay_limits {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.rfind("hang", 0) == 0) {
        volatile std::uint64_t spins = 0;
        for (;;) spins = spins + 1;
    }
    if (text.rfind("allocate", 0) == 0) {
        const std::size_t bytes = std::size_t{4} << 30;
        auto* block = static_cast<volatile char*>(std::malloc(bytes));
        for (std::size_t at = 0; block != nullptr && at < bytes; at += 4096) block[at] = 1;
        std::free(const_cast<char*>(block));
    }
    return 0;
}

}  // namespace replay_limits
