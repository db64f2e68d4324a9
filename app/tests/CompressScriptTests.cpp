// The demo's zip script through the executable: the package's photo comes
// back at half width, turned a quarter, as JPEG; its clip at "medium" as an
// H.264 MP4 at half size.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Image.hpp"
#include "platform/Media.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

// Plays one demo script through the executable and checks the image and the video that its two
// answers name. Answers are grouped by callback id, so that each call can be held to exactly one.
// The expected sizes are worked out from the demo's own source files, read with the same functions
// as the results.
class CompressScriptTest : public qvtest::PlatformTest {};

TEST_F(CompressScriptTest, DemoCompressesThePhotoAndTheClip) {
    const fs::path script = qvtest::sourceDir() / "demo" / "scripts" / "65-zip.jsonl";
    const fs::path sandbox = root / "sandbox";
    const fs::path out = root / "out.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --sandbox '" + sandbox.string() + "' --script '" +
                            script.string() + "' >'" + out.string() + "' 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    // std::system gives a wait status, not the exit code, so it has to be taken apart with these
    // macros.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);

    std::map<std::string, std::vector<json>> answers;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto j = json::parse(line, nullptr, false);
        // Answers are appended, not overwritten: a second one for the same id makes the count 2
        // and fails the checks below.
        if (j.is_object() && j.contains("callbackId")) answers[j["callbackId"].get<std::string>()].push_back(j);
    }
    ASSERT_EQ(answers["compress-photo"].size(), 1u);
    ASSERT_EQ(answers["compress-clip"].size(), 1u);

    const json photo = answers["compress-photo"][0];
    ASSERT_EQ(photo.value("status", 0), 1) << photo;
    const auto source = platform::image::probe(qvtest::sourceDir() / "demo" / "www" / "photo.jpg");
    ASSERT_TRUE(source);
    const std::string path = photo["payload"].value("path", "");
    ASSERT_EQ(path.rfind("file://", 0), 0u) << photo;
    const auto made = platform::image::probe(fs::path(path.substr(7)));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->format, platform::image::Format::JPEG);
    // A source 400 wide and 300 high must come out 150 wide and 200 high; an odd side is rounded
    // down.
    EXPECT_EQ(made->width, source->height / 2);  // turned
    EXPECT_EQ(made->height, source->width / 2);
    EXPECT_EQ(photo["payload"]["size"], fs::file_size(path.substr(7)));

    const json clip = answers["compress-clip"][0];
    ASSERT_EQ(clip.value("status", 0), 1) << clip;
    const std::string video = clip["payload"].value("tempFilePath", "");
    EXPECT_EQ(clip["payload"]["size"], fs::file_size(video));
    const auto info = platform::media::readInfo(video);
    ASSERT_TRUE(info.info) << info.error.message;
    const auto* v = info.info->firstTrack(platform::media::TrackKind::Video);
    // Stops here when the file has no video track, before the pointer is used.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec, "h264");
    const auto original = platform::media::readInfo(qvtest::sourceDir() / "demo" / "www" / "clip.mp4");
    ASSERT_TRUE(original.info);
    EXPECT_EQ(v->naturalWidth, original.info->firstTrack(platform::media::TrackKind::Video)->naturalWidth / 2);
}
