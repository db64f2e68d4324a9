/*
 * Compresses a buffer in memory into a gzip stream with zlib. The whole input is handed over at
 * once, and deflate is called repeatedly with Z_FINISH while the output vector grows, until the
 * end of the stream is reported.
 */
#include "APSecSecuritySDK/Sources/rpc/DTGZipUtilMXXTIY.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include <zlib.h>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"

namespace apsec {

namespace {

constexpr int kWindowBitsGzip = 31;  // 32 KiB window inside a gzip wrapper
constexpr int kMemoryLevel = 8;
constexpr std::size_t kStep = 1024;  // output given to one deflate call, at most

struct GzipDeflateEnd {
    void operator()(z_stream* s) const { deflateEnd(s); }
};

void logZlibFailure(const char* what, int code) {
    char line[128];
    std::snprintf(line, sizeof line, "%s: %s failed with error %i", "+[DTGZipUtilMXXTIY compressGZip:]", what, code);
    logLine(line);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DTGZipUtilMXXTIY::compressGZip(const std::vector<std::uint8_t>& data) {
    // avail_in is a 32-bit count, so a larger size would be cut short by the cast below.
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    int rc = deflateInit2(&stream, 9, Z_DEFLATED, kWindowBitsGzip, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        logZlibFailure("deflateInit2()", rc);
        return std::nullopt;
    }
    // Taken over only after a successful deflateInit2, so deflateEnd runs on each later return.
    std::unique_ptr<z_stream, GzipDeflateEnd> owner(&stream);

    std::vector<std::uint8_t> out;
    // At least one byte, because doubling a size of zero would never make room.
    out.resize(std::max<std::size_t>(data.size() / 4, 1));
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);  // grows geometrically
        const std::size_t room = std::min(kStep, out.size() - produced);
        // Set again on every round, since a resize may have moved the buffer.
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        rc = deflate(&stream, Z_FINISH);
        produced += room - stream.avail_out;
        if (rc == Z_STREAM_END) break;
        // Z_OK means output space ran out before the stream ended, so the loop continues.
        if (rc != Z_OK) {
            logZlibFailure("deflate()", rc);
            return std::nullopt;
        }
    }
    out.resize(produced);
    return out;
}

}  // namespace apsec
