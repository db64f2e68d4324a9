// XMLHttpRequest body decoding: a body fed in 16 KiB chunks through the
// incremental decoder (told the body's length first, as a response's
// Content-Length tells it), against one iconv call over the same bytes into
// an output buffer it allocates inside the timed run, for a UTF-8 body and a
// GB 18030 body, at two sizes a factor of 8 apart. The decoded texts must be
// equal. Per-byte growth is judged against the anchor's own growth over the
// same sizes: both write the same amount of fresh memory.
//   bench_xhr_decoder [--mb=4] [--rounds=5]
#include <iconv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "plugins/page/PGXHRDecoder.hpp"

namespace {

constexpr std::size_t kChunk = 16u << 10;

// Mixed text: ASCII markup with Chinese runs, as a page would fetch.
std::string utf8Body(std::size_t size) {
    const std::string unit = "<p class=\"item\">\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C "
                             "hello world 12345</p>\n";
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() + unit.size() <= size) s += unit;
    return s;
}

// The anchor: one iconv call into an output buffer it allocates (uninitialised,
// as the decoder's room is) for each run, room for the worst case of the encoding.
class IconvAnchor {
public:
    IconvAnchor(const char* from, std::size_t capacity) : cd_(iconv_open("UTF-8", from)), capacity_(capacity) {}
    ~IconvAnchor() { iconv_close(cd_); }
    std::size_t run(const std::string& in) {
        out_.reset(new char[capacity_]);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out_.get();
        std::size_t dstLeft = capacity_;
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) return 0;
        return capacity_ - dstLeft;
    }
    std::string text(std::size_t n) const { return std::string(out_.get(), n); }

private:
    iconv_t cd_;
    std::size_t capacity_;
    std::unique_ptr<char[]> out_;
};

std::string toEncoding(const std::string& utf8, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    std::string out(utf8.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(utf8.data());
    std::size_t srcLeft = utf8.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

std::string decodeInChunks(const std::string& body, PGXHRTextDecoder::Encoding encoding, bool* ok) {
    PGXHRTextDecoder d(encoding);
    d.expect(body.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
    bool good = true;
    for (std::size_t off = 0; off < body.size() && good; off += kChunk)
        good = d.append(p + off, std::min(kChunk, body.size() - off));
    *ok = good && d.finish();
    return d.takeText();
}

struct Timing {
    bench::Pair pair;
    double copy = 0;  // a bare copy of the body into a fresh buffer
};

// Seconds per run of ours and of the anchor on one body; checks the texts agree.
Timing measure(const std::string& name, const std::string& body, PGXHRTextDecoder::Encoding encoding,
                    const char* iconvName, int rounds) {
    // The same worst case the decoder reserves for: UTF-8 stays the same
    // length, GB 18030 grows by half at most.
    const std::size_t room = encoding == PGXHRTextDecoder::Encoding::UTF8 ? body.size() : body.size() + body.size() / 2;
    IconvAnchor anchor(iconvName, room + 16);
    bool ok = false;
    const std::string ours = decodeInChunks(body, encoding, &ok);
    const std::size_t n = anchor.run(body);
    bench::agree(ok && n > 0 && ours == anchor.text(n), name + ": decoded text differs from iconv's");
    // Every timed run must decode the whole body: a run cut short by an error
    // would time less work than iconv's.
    std::size_t decoded = 0, sink = 0;
    bool timedOk = true;
    auto pair = bench::alternate(
        rounds,
        [&] {
            decoded += decodeInChunks(body, encoding, &ok).size();
            timedOk = timedOk && ok;
        },
        [&] { sink += anchor.run(body); });
    bench::agree(timedOk && decoded == ours.size() * static_cast<std::size_t>(rounds) && sink == n * static_cast<std::size_t>(rounds),
                 name + ": a timed run decoded less than the whole body");
    std::vector<double> copies;
    for (int i = 0; i < rounds; ++i)
        copies.push_back(bench::secondsOf([&] { sink += std::string(body).size(); }));
    return {pair, bench::median(copies)};
}

void run(const std::string& name, const std::string& smallUtf8, const std::string& largeUtf8,
         PGXHRTextDecoder::Encoding encoding, const char* iconvName, int rounds) {
    const std::string small = encoding == PGXHRTextDecoder::Encoding::UTF8 ? smallUtf8 : toEncoding(smallUtf8, "GB18030");
    const std::string large = encoding == PGXHRTextDecoder::Encoding::UTF8 ? largeUtf8 : toEncoding(largeUtf8, "GB18030");
    const auto s = measure(name, small, encoding, iconvName, rounds);
    const auto l = measure(name, large, encoding, iconvName, rounds);
    bench::report("xhr decode " + name + " vs iconv", l.pair.ratio(), 2.0,
                  "ours " + bench::ms(l.pair.ours) + ", iconv " + bench::ms(l.pair.anchor) + " on " +
                      std::to_string(large.size()) + " bytes");
    // Growth is judged against the growth of the same amount of fresh memory
    // written by a reference: iconv's own where it is the bigger cost; for
    // UTF-8, where the decoder runs at the speed of a copy and iconv far
    // slower, against a bare copy of the body, whose growth is the caches'
    // and the page faults'.
    const bool byCopy = encoding == PGXHRTextDecoder::Encoding::UTF8;
    const bench::Pair smallRef{s.pair.ours, byCopy ? s.copy : s.pair.anchor};
    const bench::Pair largeRef{l.pair.ours, byCopy ? l.copy : l.pair.anchor};
    bench::reportScalingAgainstAnchor("xhr decode " + name + (byCopy ? " (anchor: a bare copy)" : " (anchor: iconv)"), smallRef,
                                      double(small.size()), largeRef, double(large.size()));
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const std::size_t mb = static_cast<std::size_t>(args.get("mb", 4));
    const int rounds = static_cast<int>(args.get("rounds", 5));
    const std::string small = utf8Body(mb << 20);
    const std::string large = utf8Body((mb << 20) * 8);
    run("UTF-8", small, large, PGXHRTextDecoder::Encoding::UTF8, "UTF-8", rounds);
    run("GB18030", small, large, PGXHRTextDecoder::Encoding::GB18030, "GB18030", rounds);
    return bench::exitStatus();
}
