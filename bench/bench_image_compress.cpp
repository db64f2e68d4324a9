// Image compression through the zip plugin's pipeline (read, decode, scale,
// rotate, encode, write) against libvips's bare streaming pipeline on the same
// file in the same run: a 12-megapixel JPEG scaled to 50 %, turned 90° and
// saved at quality 80. Both outputs are decoded and compared.
//   bench_image_compress [--width=4000] [--height=3000] [--rounds=5]
// The pipeline also runs at a quarter of the pixels, to show how it grows.
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <variant>

#include "bench/BenchSupport.hpp"
#include "platform/Image.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/files_media/PGZCompressImgOptions.hpp"
#include "plugins/files_media/PGZImageCompressor.hpp"

namespace fs = std::filesystem;
namespace img = platform::image;

namespace {

fs::path workDir() {
    static fs::path dir = [] {
        auto d = platform::Sandbox::shared().tmp() / "bench-image";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A photo-like picture: gradients, a grid and some noise.
fs::path makePhoto(const std::string& name, int width, int height) {
    auto px = img::solid(width, height, 0x000000FF);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 31) - 16;
            auto* p = px.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) ? 200 : 50);
        }
    const auto jpeg = img::encodeJPEG(px, 0.9);
    if (!jpeg) return {};
    const auto file = workDir() / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                static_cast<std::streamsize>(jpeg->size()));
    return file;
}

bool ours(const fs::path& in, const fs::path& out) {
    const nlohmann::json options = {{"src", in.string()}, {"dst", out.string()}, {"overwrite", true},
                                    {"width", "50%"},     {"rotate", 90},        {"quality", 80}};
    auto parsed = PGZCompressImgOptions::parse(options, nullptr, "");
    return std::holds_alternative<nlohmann::json>(PGZImageCompressor::run(*parsed));
}

// libvips on its own: load, resize, rotate, save, as one lazy pipeline (the
// turn reads rows out of order, so the file is loaded for random access).
bool anchor(const fs::path& in, const fs::path& out) {
    VipsImage* loaded = nullptr;
    if (vips_jpegload(in.c_str(), &loaded, nullptr) != 0) return false;
    VipsImage* resized = nullptr;
    const int rc1 = vips_resize(loaded, &resized, 0.5, nullptr);
    g_object_unref(loaded);
    if (rc1 != 0) return false;
    VipsImage* turned = nullptr;
    const int rc2 = vips_rot(resized, &turned, VIPS_ANGLE_D90, nullptr);
    g_object_unref(resized);
    if (rc2 != 0) return false;
    void* buf = nullptr;
    std::size_t len = 0;
    const int rc3 = vips_jpegsave_buffer(turned, &buf, &len, "Q", 80, "strip", TRUE, nullptr);
    g_object_unref(turned);
    if (rc3 != 0) return false;
    std::ofstream(out, std::ios::binary).write(static_cast<const char*>(buf), static_cast<std::streamsize>(len));
    g_free(buf);
    return true;
}

// Same size, and pixels within a small mean difference.
bool sameImage(const fs::path& a, const fs::path& b, std::string& why) {
    const auto x = img::decode(a), y = img::decode(b);
    if (!x || !y) return why = "undecodable output", false;
    if (x->width != y->width || x->height != y->height) {
        why = std::to_string(x->width) + "x" + std::to_string(x->height) + " vs " + std::to_string(y->width) + "x" +
              std::to_string(y->height);
        return false;
    }
    double sum = 0;
    for (std::size_t i = 0; i < x->rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) sum += std::abs(int(x->rgba[i + c]) - int(y->rgba[i + c]));
    const double mean = sum / (double(x->width) * x->height * 3);
    char buf[64];
    std::snprintf(buf, sizeof buf, "mean difference %.2f", mean);
    why = buf;
    return mean < 4.0;
}

bench::Pair measure(const fs::path& photo, int rounds) {
    const auto a = workDir() / "ours.jpg", b = workDir() / "anchor.jpg";
    if (!bench::agree(ours(photo, a), "the plugin's pipeline writes an image") ||
        !bench::agree(anchor(photo, b), "libvips writes an image"))
        return {};
    std::string why;
    bench::agree(sameImage(a, b, why), "outputs agree (" + why + ")");
    return bench::alternate(rounds, [&] { ours(photo, a); }, [&] { anchor(photo, b); });
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Args args(argc, argv);
    const int width = static_cast<int>(args.get("width", 4000));
    const int height = static_cast<int>(args.get("height", 3000));
    const int rounds = static_cast<int>(args.get("rounds", 5));
    if (VIPS_INIT(argv[0]) != 0) return 2;
    const auto small = makePhoto("small.jpg", width / 2, height / 2);
    const auto large = makePhoto("large.jpg", width, height);
    if (small.empty() || large.empty()) return 2;

    const auto s = measure(small, rounds);
    const auto l = measure(large, rounds);
    const double megapixels = double(width) * height / 1e6;
    char details[160];
    std::snprintf(details, sizeof details, "%.1f MP: ours %s, libvips %s", megapixels, bench::ms(l.ours).c_str(),
                  bench::ms(l.anchor).c_str());
    bench::report("image scale 50% + rotate 90 + JPEG q80 vs bare libvips", l.ratio(), 1.2, details);
    bench::reportScaling("image pipeline", s.ours, double(width / 2) * (height / 2), l.ours, double(width) * height);
    return bench::exitStatus();
}
