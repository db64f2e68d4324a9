#pragma once
// Large buffers filled once (a downloaded body's text): backed by large pages
// where the system offers them, such a buffer takes a few hundred page faults
// instead of tens of thousands, and fresh memory is most of the cost of
// filling it.
#include <cstddef>

namespace platform {

// Asks for large pages under the whole large pages within [data, data + size),
// before they are first written. A hint: a buffer too small or a system
// without them is left as it is.
void adviseLargePages(void* data, std::size_t size);

// Smaller buffers are not worth the advice.
inline constexpr std::size_t kLargePageBufferBytes = std::size_t(8) << 20;

}  // namespace platform
