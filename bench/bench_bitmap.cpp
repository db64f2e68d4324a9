// Bitmap objects: saving a 12-megapixel bitmap through the page method `save`
// (as PNG, and as JPEG at quality 50) and reading it back as a data URL through
// `toBase64Data`, against libvips's bare save of the same pixels and libvips's
// bare encode followed by bare Base64, in the same run. The outputs are
// compared byte for byte.
//   bench_bitmap [--width=4000] [--height=3000] [--rounds=5]
// Each path also runs at a quarter of the pixels, to show how it grows.
//
// Pixels held while saving: the bitmap's own image, and the one copy libvips
// makes to encode from; nothing else holds a full copy.
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/BenchSupport.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/Crypto.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/nativeui/NativeUIPlugins.hpp"
#include "plugins/nativeui/PGBitmapObj.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"

namespace fs = std::filesystem;
namespace img = platform::image;
using nlohmann::json;

namespace {

// A photo-like picture on an opaque black ground.
img::PixelBuffer makePhoto(int width, int height) {
    auto px = img::solid(width, height, 0x000000FF);
    bench::paintPhoto(px, width, height);
    return px;
}

struct Page {
    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
    std::shared_ptr<PGNativeObj> plugin;
    fs::path doc;
    int calls = 0;

    Page() {
        registerNativeUIPlugins();
        const fs::path root = platform::Sandbox::shared().tmp() / "bench-bitmap";
        ctx = std::make_shared<SLVCoreAppContext>();
        ctx->appInfo().appID = "bench.bitmap";
        ctx->appInfo().wwwPath = root / "www";
        ctx->appInfo().documentPath = doc = root / "doc";
        ctx->appInfo().dataPath = root / "data";
        for (const auto& d : {ctx->appInfo().wwwPath, ctx->appInfo().documentPath, ctx->appInfo().dataPath})
            fs::create_directories(d);
        frame = ctx->appWindow().createFrame("index.html", json::object(), "page1");
        plugin = std::dynamic_pointer_cast<PGNativeObj>(platform::classFromString("PGNativeObj")->createInstance());
        plugin->setFeatureName("NativeObj");
        plugin->initWithWebView(frame, ctx);
    }
    SyncResult call(const std::string& name, json args) {
        return plugin->callPageMethod(name, PGMethod(std::move(args), "page1"));
    }
    // A bitmap holding `pixels` (shared, not copied) with `type` recorded.
    void bitmap(const std::string& id, const SLVImageRef& image) {
        call("Bitmap", json{id});
        plugin->__getBitmapById(id)->setImgObj(image);
    }
    // One save through the page method, waited for; true when it answered success.
    bool save(const std::string& id, const fs::path& file, const json& options) {
        const std::string cb = "save" + std::to_string(++calls);
        call("save", json{id, file.string(), options, cb});
        platform::MainLoop::shared().runUntilIdle();
        const auto& records = SLVCore::Instance().callbacks();
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (it->callbackId == cb) return it->status == 1;
        return false;
    }
};

// libvips on its own, reading the same pixels in place.
bool anchorSave(const img::PixelBuffer& px, const fs::path& out, bool png) {
    VipsImage* in = vips_image_new_from_memory(px.rgba.data(), px.rgba.size(), px.width, px.height, 4, VIPS_FORMAT_UCHAR);
    if (!in) return false;
    in->Type = VIPS_INTERPRETATION_sRGB;
    int rc;
    if (png) {
        rc = vips_pngsave(in, out.c_str(), nullptr);
    } else {
        VipsImage* flat = nullptr;
        VipsArrayDouble* bg = vips_array_double_newv(3, 255.0, 255.0, 255.0);
        rc = vips_flatten(in, &flat, "background", bg, nullptr);
        vips_area_unref(VIPS_AREA(bg));
        if (rc == 0) {
            VipsImage* cast = nullptr;
            rc = vips_cast_uchar(flat, &cast, nullptr);
            g_object_unref(flat);
            if (rc == 0) {
                rc = vips_jpegsave(cast, out.c_str(), "Q", 50, "strip", TRUE, nullptr);
                g_object_unref(cast);
            }
        }
    }
    g_object_unref(in);
    return rc == 0;
}

std::string anchorDataURL(const img::PixelBuffer& px) {
    VipsImage* in = vips_image_new_from_memory(px.rgba.data(), px.rgba.size(), px.width, px.height, 4, VIPS_FORMAT_UCHAR);
    if (!in) return {};
    in->Type = VIPS_INTERPRETATION_sRGB;
    void* buf = nullptr;
    std::size_t len = 0;
    const int rc = vips_pngsave_buffer(in, &buf, &len, nullptr);
    g_object_unref(in);
    if (rc != 0) return {};
    std::string out = "data:image/png;base64," + platform::crypto::base64Encode(buf, len);
    g_free(buf);
    return out;
}

struct Sizes {
    bench::Pair png, jpeg, base64;
};

Sizes measure(Page& page, int width, int height, int rounds) {
    auto image = std::make_shared<SLVImage>();
    image->pixels = makePhoto(width, height);
    const img::PixelBuffer& px = image->pixels;
    page.bitmap("b", image);
    const fs::path ours = page.doc / "ours", bare = page.doc / "bare";
    const json pngOptions = {{"format", "png"}, {"overwrite", true}};
    const json jpegOptions = {{"quality", 50}, {"overwrite", true}};

    Sizes s;
    if (bench::agree(page.save("b", ours.string() + ".png", pngOptions), "save writes a PNG") &&
        bench::agree(anchorSave(px, bare.string() + ".png", true), "libvips writes a PNG")) {
        bench::agree(platform::readFile(ours.string() + ".png") == platform::readFile(bare.string() + ".png"),
                     "PNG files agree");
        s.png = bench::alternate(
            rounds, [&] { page.save("b", ours.string() + ".png", pngOptions); },
            [&] { anchorSave(px, bare.string() + ".png", true); });
    }
    // The PNG save made the file the bitmap's backing; it still holds the image.
    if (bench::agree(page.save("b", ours.string() + ".jpg", jpegOptions), "save writes a JPEG") &&
        bench::agree(anchorSave(px, bare.string() + ".jpg", false), "libvips writes a JPEG")) {
        bench::agree(platform::readFile(ours.string() + ".jpg") == platform::readFile(bare.string() + ".jpg"),
                     "JPEG files agree");
        s.jpeg = bench::alternate(
            rounds, [&] { page.save("b", ours.string() + ".jpg", jpegOptions); },
            [&] { anchorSave(px, bare.string() + ".jpg", false); });
    }

    // A bitmap loaded from a PNG file reads back as PNG.
    page.call("Bitmap", json{"p"});
    page.call("load", json{"p", (ours.string() + ".png"), "loadp"});
    platform::MainLoop::shared().runUntilIdle();
    const SyncResult url = page.call("toBase64Data", json{"p"});
    if (bench::agree(url.value().is_string(), "toBase64Data answers a data URL")) {
        bench::agree(url.value().get<std::string>() == anchorDataURL(px), "data URLs agree");
        s.base64 = bench::alternate(
            rounds, [&] { page.call("toBase64Data", json{"p"}); }, [&] { anchorDataURL(px); });
    }
    page.call("clear", json{"p"});
    page.call("clear", json{"b"});
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Args args(argc, argv);
    const int width = static_cast<int>(args.get("width", 4000));
    const int height = static_cast<int>(args.get("height", 3000));
    const int rounds = static_cast<int>(args.get("rounds", 5));
    if (VIPS_INIT(argv[0]) != 0) return 2;
    Page page;
    const Sizes small = measure(page, width / 2, height / 2, rounds);
    const Sizes large = measure(page, width, height, rounds);
    const double mp = double(width) * height / 1e6;
    auto details = [&](const bench::Pair& p) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%.1f MP: ours %s, libvips %s", mp, bench::ms(p.ours).c_str(),
                      bench::ms(p.anchor).c_str());
        return std::string(buf);
    };
    bench::report("bitmap save PNG vs bare libvips", large.png.ratio(), 1.2, details(large.png));
    bench::report("bitmap save JPEG q50 vs bare libvips", large.jpeg.ratio(), 1.2, details(large.jpeg));
    bench::report("bitmap toBase64Data vs bare libvips + Base64", large.base64.ratio(), 1.2, details(large.base64));
    const double smallPx = double(width / 2) * (height / 2), largePx = double(width) * height;
    bench::reportScaling("bitmap save PNG", small.png.ours, smallPx, large.png.ours, largePx);
    bench::reportScaling("bitmap toBase64Data", small.base64.ours, smallPx, large.base64.ours, largePx);
    return bench::exitStatus();
}
