#pragma once
// A complete, valid PNG of width x height black pixels (1-bit grey, every
// row present): a few kilobytes even for tens of megapixels, so a test can
// send a picture that is small on the wire and huge once decoded.
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace qvtest {

inline std::vector<std::uint8_t> blackPNG(std::uint32_t width, std::uint32_t height) {
    using Bytes = std::vector<std::uint8_t>;
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [](Bytes& to, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    auto chunk = [&](const char* type, const Bytes& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1 bit, grey, deflate, no filter method, not interlaced
    chunk("IHDR", ihdr);
    // Each row: filter byte 0, then width bits of 0 (black).
    const Bytes rows(static_cast<std::size_t>(height) * (1 + (width + 7) / 8), 0);
    Bytes packed(compressBound(static_cast<uLong>(rows.size())));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

}  // namespace qvtest
