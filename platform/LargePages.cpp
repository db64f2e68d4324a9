/*
 * Shrinks a buffer to the 2 MiB boundaries inside it and passes that range to madvise.
 */
#include "platform/LargePages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace platform {

void adviseLargePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    if (!data || size < kLargePageBufferBytes) return;
    constexpr std::uintptr_t page = std::uintptr_t(2) << 20;
    // 8 MiB starting at 3 MiB gives from = 4 MiB and to = 10 MiB.
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace platform
