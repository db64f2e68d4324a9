// XMLHttpRequest body decoding: a 32 MB body fed in 16 KiB chunks through the
// incremental decoder, against one iconv call over the same bytes, for a
// UTF-8 body and a GB 18030 body. The ratio counters compare the two paths
// measured in the same run (goal <= 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include "plugins/page/PGXHRDecoder.hpp"

namespace {

constexpr std::size_t kBodySize = 32u << 20;
constexpr std::size_t kChunk = 16u << 10;

// Mixed text: ASCII markup with Chinese runs, as a page would fetch.
const std::string& utf8Body() {
    static const std::string body = [] {
        const std::string unit = "<p class=\"item\">\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C "
                                 "hello world 12345</p>\n";
        std::string s;
        s.reserve(kBodySize + unit.size());
        while (s.size() + unit.size() <= kBodySize) s += unit;
        return s;
    }();
    return body;
}

std::string convert(const std::string& in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

const std::string& gbBody() {
    static const std::string body = convert(utf8Body(), "GB18030", "UTF-8");
    return body;
}

std::size_t decodeInChunks(const std::string& body, PGXHRTextDecoder::Encoding encoding) {
    PGXHRTextDecoder d(encoding);
    const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
    for (std::size_t off = 0; off < body.size(); off += kChunk) d.append(p + off, std::min(kChunk, body.size() - off));
    d.finish();
    return d.text().size();
}

std::size_t iconvOnce(const std::string& body, const char* from) { return convert(body, "UTF-8", from).size(); }

void ratioBench(benchmark::State& state, const std::string& body, PGXHRTextDecoder::Encoding encoding,
                const char* iconvName) {
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, plain{};
    for (auto _ : state) {
        auto t0 = clock::now();
        benchmark::DoNotOptimize(decodeInChunks(body, encoding));
        auto t1 = clock::now();
        benchmark::DoNotOptimize(iconvOnce(body, iconvName));
        auto t2 = clock::now();
        ours += t1 - t0;
        plain += t2 - t1;
    }
    state.counters["ratio"] = plain.count() > 0 ? double(ours.count()) / double(plain.count()) : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_XHRDecodeUTF8Ratio(benchmark::State& state) {
    ratioBench(state, utf8Body(), PGXHRTextDecoder::Encoding::UTF8, "UTF-8");
}
BENCHMARK(BM_XHRDecodeUTF8Ratio)->Unit(benchmark::kMillisecond);

void BM_XHRDecodeGB18030Ratio(benchmark::State& state) {
    ratioBench(state, gbBody(), PGXHRTextDecoder::Encoding::GB18030, "GB18030");
}
BENCHMARK(BM_XHRDecodeGB18030Ratio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
