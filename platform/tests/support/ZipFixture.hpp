#pragma once
// Writes ZIP archive bytes by hand, entry by entry, so tests and fuzz seeds
// can hold what no well-behaved writer makes: names that climb out of the
// target, symbolic-link entries, sizes and CRCs that lie.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

struct RawZipEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    // Unix mode stored in the external attributes (0: none, an MS-DOS entry).
    std::uint32_t unixMode = 0100644;
    // What the headers claim, when they should lie.
    std::optional<std::uint32_t> declaredSize = std::nullopt;
    std::optional<std::uint32_t> declaredCrc = std::nullopt;
};

namespace zipfixture {

inline void le16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
inline void le32(std::string& out, std::uint32_t v) {
    le16(out, v & 0xffff);
    le16(out, v >> 16);
}

inline std::string rawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace zipfixture

// The bytes of an archive holding `entries` in order.
inline std::string rawZip(const std::vector<RawZipEntry>& entries) {
    using zipfixture::le16;
    using zipfixture::le32;
    std::string body, central;
    for (const auto& e : entries) {
        const std::string stored = e.deflate ? zipfixture::rawDeflate(e.data) : e.data;
        const auto crc = e.declaredCrc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const auto size = e.declaredSize.value_or(static_cast<std::uint32_t>(e.data.size()));
        const auto offset = static_cast<std::uint32_t>(body.size());
        const std::uint32_t method = e.deflate ? 8 : 0;
        // Local header.
        le32(body, 0x04034b50);
        le16(body, 20);
        le16(body, 0x0800);  // UTF-8 names
        le16(body, method);
        le16(body, 0);       // time
        le16(body, 0x21);    // date: 1980-01-01
        le32(body, crc);
        le32(body, static_cast<std::uint32_t>(stored.size()));
        le32(body, size);
        le16(body, static_cast<std::uint32_t>(e.name.size()));
        le16(body, 0);
        body += e.name;
        body += stored;
        // Central directory record.
        le32(central, 0x02014b50);
        le16(central, e.unixMode ? (3u << 8) | 20 : 20);
        le16(central, 20);
        le16(central, 0x0800);
        le16(central, method);
        le16(central, 0);
        le16(central, 0x21);
        le32(central, crc);
        le32(central, static_cast<std::uint32_t>(stored.size()));
        le32(central, size);
        le16(central, static_cast<std::uint32_t>(e.name.size()));
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, e.unixMode << 16);
        le32(central, offset);
        central += e.name;
    }
    std::string out = body + central;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<std::uint32_t>(entries.size()));
    le16(out, static_cast<std::uint32_t>(entries.size()));
    le32(out, static_cast<std::uint32_t>(central.size()));
    le32(out, static_cast<std::uint32_t>(body.size()));
    le16(out, 0);
    return out;
}

}  // namespace qvtest
