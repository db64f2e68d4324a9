/*
 * Keeps its own zero-padded copy of native bytes and gives it to the object runtime, so the source
 * may go away.
 */
#include "plugins/page/PGStruct.hpp"

#include <cstring>

std::shared_ptr<PGStruct> PGStruct::structWithPtr(const void* bytes, std::size_t size) {
    auto s = std::make_shared<PGStruct>();
    s->initWithPtr(bytes, size);
    platform::ObjectRuntime::shared().adopt(*s, "PGStruct");
    return s;
}

void PGStruct::initWithPtr(const void* bytes, std::size_t size) {
    // Rounds up to whole units: with 16-byte units, 20 bytes take (20 + 15) / 16 = 2. Size 0 still
    // gets one unit, so ptr() is not null.
    std::size_t units = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    bytes_ = std::make_unique<std::max_align_t[]>(units ? units : 1);
    std::memset(bytes_.get(), 0, (units ? units : 1) * sizeof(std::max_align_t));
    if (bytes && size) std::memcpy(bytes_.get(), bytes, size);
    size_ = size;
}
