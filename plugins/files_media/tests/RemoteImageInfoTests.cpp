/*
 * Runs PGFile's getImageInfo on images fetched over real HTTP from a server on the loopback
 * address. The fixture encodes a 12 by 7 PNG, registers its routes, and only then starts the
 * server on its own thread. Each fetch makes one page call, runs the main loop until the download
 * has settled and hands back the recorded answer. While a fixture lives, the source image bound is
 * lowered, so the last test does without the fixture to see the real one.
 */
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "host/PTPathUtil.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Image.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/tests/FilesFixture.hpp"
#include "plugins/files_media/tests/OversizedImageRoute.hpp"

namespace remote_image_info_tests {

using nlohmann::json;
namespace fs = std::filesystem;

// Image information of downloaded images, served from a loopback server.
class RemoteImageInfoTest : public qvtest::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        file = make<PGFile>("PGFile");
        auto png = platform::image::encodePNG(platform::image::solid(12, 7, 0x0000FFFF));
        ASSERT_TRUE(png);
        // Both routes read this string from the server's thread, so it is filled before the server
        // starts and not changed afterwards.
        pngBytes.assign(png->begin(), png->end());
        server.Get("/a.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(pngBytes, "image/png");
        });
        // With the bound at 256 KiB, the route sends the PNG and then up to five 64 KiB pieces of
        // zeros, and no length that would announce the excess.
        qvtest::serveOversizedImage(server, "/huge.png", pngBytes);
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        // The handlers refer to members of this fixture, so the server stops before those members
        // are destroyed.
        qvtest::stopLoopback(server, thread);
        FilesTest::TearDown();
    }

    // Waits for the download's one answer.
    SLVCallbackRecord fetch(const std::string& path, json save) {
        // Answers of an earlier fetch would otherwise break the count of one below.
        SLVCore::Instance().clearCallbacks();
        json args = json::array({"cb", "http://127.0.0.1:" + std::to_string(port) + path});
        // A null save path leaves the argument out altogether instead of passing null.
        if (!save.is_null()) args.push_back(save);
        file->callPageMethod("getImageInfo", PGMethod(args));
        EXPECT_TRUE(platform::MainLoop::shared().settle(5000)) << path;
        const auto& all = SLVCore::Instance().callbacks();
        EXPECT_EQ(all.size(), 1u) << path;
        return all.empty() ? SLVCallbackRecord{} : all.back();
    }

    // A missing folder gives an empty list, since errors land in `ec` and end the loop.
    static std::vector<std::string> listing(const std::string& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().string());
        // Directory order is unspecified; sorting makes two listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first, so it is destroyed last, after the server that reads the bound.
    qvtest::LoweredImageSourceBound bound;
    std::shared_ptr<PGFile> file;
    std::string pngBytes;
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

TEST_F(RemoteImageInfoTest, DownloadsIntoAWritableSavePathOnly) {
    auto saved = fetch("/a.png", "_doc/dl/a.png");
    ASSERT_EQ(code(saved), 0) << saved.payload.dump();
    EXPECT_EQ(saved.payload["path"], "file://" + doc() + "/dl/a.png");
    EXPECT_EQ(saved.payload["width"], 12.0);
    EXPECT_EQ(saved.payload["height"], 7.0);
    EXPECT_EQ(saved.payload["type"], "png");
    // The saved file holds the served bytes unchanged, not a re-encoded picture.
    EXPECT_EQ(slurp(doc() + "/dl/a.png"), pngBytes);

    // A save path outside the writable roots is refused before any download.
    for (const json& save : {json("_www/a.png"), json(root.string() + "/out.png"), json("_doc/../../x.png")}) {
        SCOPED_TRACE(save.dump());
        EXPECT_EQ(code(fetch("/a.png", save)), 6);
    }
    EXPECT_FALSE(fs::exists(www() + "/a.png"));
    EXPECT_FALSE(fs::exists(root / "out.png"));

    // Without a save path nothing stays behind in the temporary folder.
    const auto tmpBefore = listing(PTPathUtil::runtimeTmpPath());
    auto unsaved = fetch("/a.png", json());
    EXPECT_EQ(code(unsaved), 0);
    EXPECT_EQ(unsaved.payload["width"], 12.0);
    EXPECT_EQ(unsaved.payload["path"], "");
    EXPECT_EQ(listing(PTPathUtil::runtimeTmpPath()), tmpBefore);

    // The first path has no route and the second passes the bound; both give the same answer and
    // leave no partial file.
    for (const char* failing : {"/none.png", "/huge.png"}) {
        SCOPED_TRACE(failing);
        auto failed = fetch(failing, "_doc/dl/failed.png");
        EXPECT_EQ(code(failed), -1);
        EXPECT_EQ(failed.payload["message"], "Failed to download image");
        EXPECT_FALSE(fs::exists(doc() + "/dl/failed.png"));
    }
}

// The downloads above run against a lowered bound; this is the one in use.
TEST(RemoteImageBoundTest, SourceImagesAreBoundAt256MiB) {
    EXPECT_EQ(PGZImageCompressor::kMaxSourceBytes, std::uintmax_t{256} << 20);
    // Also fails if an earlier fixture left its lowered bound behind.
    EXPECT_EQ(PGZImageCompressor::maxSourceBytes(), PGZImageCompressor::kMaxSourceBytes);
}

}  // namespace remote_image_info_tests
