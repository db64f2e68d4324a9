#pragma once
// Fixed-width integers stored in a byte order of their own, as file formats
// (RIFF/WAV little-endian, CAF big-endian) lay them out.
#include <cstddef>
#include <cstdint>

namespace platform {

// Stores the low `bytes` bytes of `value` at `out`, least significant first.
inline void putLittleEndian(unsigned char* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Stores the low `bytes` bytes of `value` at `out`, most significant first.
inline void putBigEndian(unsigned char* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

inline std::uint16_t readLittleEndian16(const unsigned char* in) {
    return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

inline std::uint32_t readLittleEndian32(const unsigned char* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

}  // namespace platform
