#pragma once
// The tests' own gzip reader, on zlib, to check what the component writes.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace apsectest {

// The whole inflated stream; nothing unless it is one complete gzip member
// with no bytes after it.
inline std::optional<std::vector<std::uint8_t>> gunzip(const std::uint8_t* data, std::size_t size) {
    z_stream s{};
    if (inflateInit2(&s, 31) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buf[4096];
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    int rc;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&s);
    if (rc != Z_STREAM_END || s.avail_in != 0) return std::nullopt;
    return out;
}

inline std::optional<std::vector<std::uint8_t>> gunzip(const std::vector<std::uint8_t>& gz) {
    return gunzip(gz.data(), gz.size());
}

}  // namespace apsectest
