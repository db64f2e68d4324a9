// Recompression of a 12-megapixel JPEG to a byte limit (share thumbnails,
// 32768 bytes, and previews, 131072 bytes) through the host's
// compressImageData against bare libvips on the same input in the same run:
// a shrink-on-load thumbnail at the same sizes and JPEG saves at the same
// quality steps. Both outputs are decoded and must have the same dimensions
// and fit the limit. Peak memory of each side is measured in a child process
// that runs that side alone.
//   bench_image_limit [--width=4000] [--height=3000] [--rounds=5]
// (--parent, --limit and --only-ours/--only-anchor are the child runs' own.)
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "host/QVImageCompress.hpp"

namespace img = platform::image;

namespace {
namespace imagelimit_bench {

using Bytes = std::vector<std::uint8_t>;

Bytes makePhoto(int width, int height) {
    auto px = img::solid(width, height, 0x000000FF);
    bench::paintPhoto(px, width, height);
    auto jpeg = img::encodeJPEG(px, 0.9);
    return jpeg ? *jpeg : Bytes{};
}

std::filesystem::path photoPath(long pid) {
    return std::filesystem::temp_directory_path() / ("bench-image-limit-" + std::to_string(pid) + ".jpg");
}

Bytes ours(const Bytes& photo, std::size_t maxBytes) {
    auto out = compressImageData(photo, maxBytes);
    return out ? *out : Bytes{};
}

// libvips alone, with the same plan: thumbnail (shrink-on-load) straight to
// each size, JPEG saves at the same qualities until one fits.
Bytes anchor(const Bytes& photo, std::size_t maxBytes) {
    const auto header = img::probe(photo);
    if (!header) return {};
    auto [width, height] = compressStartSize(*header, maxBytes);
    for (;;) {
        VipsImage* thumb = nullptr;
        if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(photo.data()), photo.size(), &thumb, width, "height",
                                  height, "size", VIPS_SIZE_FORCE, nullptr) != 0)
            return {};
        // The thumbnail streams from the input once; keep its pixels for the
        // repeated saves.
        VipsImage* kept = vips_image_copy_memory(thumb);
        g_object_unref(thumb);
        if (!kept) return {};
        thumb = kept;
        for (const double quality : kCompressQualitySteps) {
            void* buf = nullptr;
            std::size_t len = 0;
            const int q = static_cast<int>(quality * 100.0 + 0.5);
            if (vips_jpegsave_buffer(thumb, &buf, &len, "Q", q, "strip", TRUE, nullptr) != 0) break;
            if (len <= maxBytes) {
                Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
                g_free(buf);
                g_object_unref(thumb);
                return out;
            }
            g_free(buf);
        }
        g_object_unref(thumb);
        const auto next = compressNextSize(width, height);
        if (next == std::make_pair(width, height) || std::max(next.first, next.second) < kCompressMinSide) return {};
        width = next.first;
        height = next.second;
    }
}

bool sameShape(const Bytes& a, const Bytes& b, std::size_t maxBytes, std::string& why) {
    const auto x = img::decode(a), y = img::decode(b);
    if (!x || !y) return why = "undecodable output", false;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%dx%d %zu bytes vs %dx%d %zu bytes", x->width, x->height, a.size(), y->width,
                  y->height, b.size());
    why = buf;
    return x->width == y->width && x->height == y->height && a.size() <= maxBytes && b.size() <= maxBytes;
}

}  // namespace imagelimit_bench
}  // namespace

int main(int argc, char** argv) {
    namespace ib = imagelimit_bench;
    const bench::Args args(argc, argv);
    const int width = static_cast<int>(args.get("width", 4000));
    const int height = static_cast<int>(args.get("height", 3000));
    const int rounds = static_cast<int>(args.get("rounds", 5));
    const auto limitArg = static_cast<std::size_t>(args.get("limit", 32768));
    if (VIPS_INIT(argv[0]) != 0) return 2;
    vips_cache_set_max(0);

    // A child run of one side only, for its peak memory: it reads the photo
    // its parent wrote, so painting the photo does not count.
    const long parent = args.get("parent", 0);
    if (parent > 0) {
        std::ifstream in(ib::photoPath(parent), std::ios::binary);
        const ib::Bytes photo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (args.has("only-ours")) return ib::ours(photo, limitArg).empty() ? 1 : 0;
        if (args.has("only-anchor")) return ib::anchor(photo, limitArg).empty() ? 1 : 0;
        return photo.empty() ? 1 : 0;
    }

    const auto photo = ib::makePhoto(width, height);
    if (photo.empty()) return 2;
    const auto photoFile = ib::photoPath(::getpid());
    std::ofstream(photoFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    const auto parentArg = "--parent=" + std::to_string(::getpid());
    const auto baseline = bench::runChild({argv[0], parentArg});

    for (const std::size_t limit : {std::size_t(32768), std::size_t(131072)}) {
        const auto a = ib::ours(photo, limit), b = ib::anchor(photo, limit);
        std::string why;
        if (!bench::agree(!a.empty() && !b.empty() && ib::sameShape(a, b, limit, why),
                          "outputs agree at " + std::to_string(limit) + " bytes (" + why + ")"))
            continue;
        const auto pair = bench::alternate(rounds, [&] { ib::ours(photo, limit); }, [&] { ib::anchor(photo, limit); });
        const auto lim = "--limit=" + std::to_string(limit);
        const auto memOurs = bench::runChild({argv[0], parentArg, lim, "--only-ours"});
        const auto memAnchor = bench::runChild({argv[0], parentArg, lim, "--only-anchor"});
        char details[400];
        std::snprintf(details, sizeof details,
                      "%.1f MP to %zu bytes: ours %s, libvips %s; %s; peak memory ours %ld KiB, libvips %ld KiB "
                      "(reading the photo alone %ld KiB)",
                      double(width) * height / 1e6, limit, bench::ms(pair.ours).c_str(), bench::ms(pair.anchor).c_str(),
                      why.c_str(), memOurs.maxRssKB, memAnchor.maxRssKB, baseline.maxRssKB);
        bench::report("compressImageData to " + std::to_string(limit) + " bytes vs bare libvips thumbnail", pair.ratio(),
                      1.2, details);
    }
    std::filesystem::remove(photoFile);
    return bench::exitStatus();
}
