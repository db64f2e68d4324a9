/*
 * Tests the compressVideo page call on short clips that are generated for each test. One table
 * test checks how options turn into bit rate, frame rate and resolution. The others send the call,
 * wait for the main loop to become idle and read the output file back, through the media library
 * or a small MP4 box reader of their own. They also fix how outputs are named when a name is
 * missing, taken or requested twice, and which code each refusal gives.
 */
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <utility>

#include "platform/Media.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/files_media/PGZVideoOptions.hpp"
#include "plugins/files_media/PGZip.hpp"
#include "plugins/files_media/tests/CompressFixture.hpp"

namespace compress_video_tests {

using nlohmann::json;
namespace fs = std::filesystem;
namespace media = platform::media;

// Supplies clip.mp4 and fixes the method name, so the tests pass only options.
class CompressVideoTest : public qvtest::CompressTest {
protected:
    void SetUp() override {
        CompressTest::SetUp();
        // One second of 64 x 48 video; the expected sizes in the tests are derived from these
        // numbers.
        media::VideoClipOptions o;
        o.width = 64;
        o.height = 48;
        o.frames = 30;
        o.fps = 30;
        ASSERT_TRUE(media::writeVideoClip(doc() + "/clip.mp4", o));
    }

    // Hides the base send, which takes a method name as well, so the base version is called by its
    // qualified name.
    std::vector<SLVCallbackRecord> send(const std::vector<json>& requests) {
        return CompressTest::send("compressVideo", requests);
    }
    SLVCallbackRecord ask(const json& options) { return CompressTest::ask("compressVideo", options); }
};

// A preset replaces fps and resolution but leaves the bit rate to the caller: "low" with 300000
// keeps 300000 and sets 25 and 0.3. Preset names are case sensitive, so "High" changes nothing and
// the caller's values stand. Unlike the image options, numbers written as strings are ignored
// here, and the defaults 1500000, 48 and 0.8 apply.
TEST_F(CompressVideoTest, PresetsTable) {
    const struct {
        json options;
        std::int64_t bitRate, frameRate;
        double resolution;
    } cases[] = {
        {json::object(), 1500000, 48, 0.8},
        {{{"bitrate", 800000}, {"fps", 20}, {"resolution", 0.6}}, 800000, 20, 0.6},
        {{{"quality", "high"}, {"fps", 20}, {"resolution", 0.6}}, 1500000, 48, 0.8},
        {{{"quality", "medium"}, {"fps", 20}, {"resolution", 0.9}}, 1500000, 30, 0.5},
        {{{"quality", "low"}, {"bitrate", 300000}}, 300000, 25, 0.3},
        {{{"quality", "High"}, {"fps", 20}, {"resolution", 0.6}}, 1500000, 20, 0.6},  // no preset
        {{{"quality", "High"}}, 1500000, 48, 0.8},
        {{{"bitrate", -5}, {"fps", "20"}, {"resolution", "0.6"}}, 1500000, 48, 0.8},  // wrong types are absent
        {{{"resolution", 1}}, 1500000, 48, 1.0},
        {{{"resolution", 4}}, 1500000, 48, 1.0},  // never enlarged
        {{{"resolution", 1e300}}, 1500000, 48, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        const auto e = PGZVideoOptions::read(c.options).encoding();
        EXPECT_EQ(e.bitRate, c.bitRate);
        EXPECT_EQ(e.frameRate, c.frameRate);
        EXPECT_DOUBLE_EQ(e.resolution, c.resolution);
    }
}

// The medium preset halves 64 x 48 to 32 x 24 at 30 frames per second. The trailing slash in
// filename asks for a generated name inside that folder.
TEST_F(CompressVideoTest, MediumIntoAFolderReadsBackAsAnswered) {
    const auto r = ask({{"src", "_doc/clip.mp4"}, {"quality", "medium"}, {"filename", "_doc/out/"}});
    ASSERT_EQ(code(r), 0) << r.payload.dump();
    const std::string out = r.payload.value("tempFilePath", "");
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(doc() + "/out"));
    EXPECT_EQ(fs::path(out).filename().string().rfind("compress_video_", 0), 0u);
    EXPECT_EQ(fs::path(out).extension(), ".mp4");
    EXPECT_EQ(r.payload["size"], fs::file_size(out));
    const auto info = media::readInfo(out);
    ASSERT_TRUE(info.info) << info.error.message;
    ASSERT_EQ(info.info->tracks.size(), 1u);
    const media::Track* v = info.info->firstTrack(media::TrackKind::Video);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec, "h264");
    EXPECT_EQ(v->naturalWidth, 32);
    EXPECT_EQ(v->naturalHeight, 24);
    EXPECT_NEAR(v->nominalFrameRate, 30, 0.5);
}

TEST_F(CompressVideoTest, TargetIsTheTruncatedSizeTimesTheResolutionRoundedToEven) {
    const auto r = ask({{"src", "_doc/clip.mp4"}, {"resolution", 0.55}, {"fps", 10}, {"filename", "_doc/v.mp4"}});
    ASSERT_EQ(code(r), 0) << r.payload.dump();
    EXPECT_EQ(r.payload["tempFilePath"], doc() + "/v.mp4");
    const auto info = media::readInfo(doc() + "/v.mp4");
    ASSERT_TRUE(info.info);
    const media::Track* v = info.info->firstTrack(media::TrackKind::Video);
    ASSERT_NE(v, nullptr);
    // 35.2 is cut to 35 and then lowered to the even 34; rounding to the nearest even number would
    // give 36. The height 26.4 is cut to 26, which is even already.
    EXPECT_EQ(v->naturalWidth, 34);  // 35.2 x 26.4
    EXPECT_EQ(v->naturalHeight, 26);
    EXPECT_NEAR(v->nominalFrameRate, 10, 0.5);
    // The name is taken now: the next one gets the host's unique variant.
    const auto again = ask({{"src", "_doc/clip.mp4"}, {"filename", "_doc/v.mp4"}});
    ASSERT_EQ(code(again), 0);
    EXPECT_EQ(again.payload["tempFilePath"], doc() + "/v(1).mp4");
}

namespace {

// Each byte goes through an unsigned type first, because a plain char of 0x80 or more may be
// negative and would spread its sign over the higher bits. The caller must make sure that four
// bytes are available at this position.
std::uint32_t bigEndian32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

// The picture size in the first track header ("tkhd") of an MP4 file that
// states one, read from the file's boxes without FFmpeg.
std::optional<std::pair<int, int>> trackHeaderSize(const std::string& b, std::size_t begin, std::size_t end) {
    // Walks the boxes between begin and end; each starts with a 4-byte size, which includes the
    // header, and a 4-byte type.
    for (std::size_t at = begin; at + 8 <= end;) {
        std::uint64_t size = bigEndian32(b, at);
        std::size_t header = 8;
        // Size 1 means that the real size follows the type as 64 bits, which makes the header 16
        // bytes long. Size 0 means that the box runs to the end of the range.
        if (size == 1 && at + 16 <= end) {
            size = std::uint64_t(bigEndian32(b, at + 8)) << 32 | bigEndian32(b, at + 12);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A size below the header length might never move the loop forward, and one past the end
        // would read outside the range, so both end the search. A size of 1 without room for the
        // long form is caught here too.
        if (size < header || size > end - at) return std::nullopt;
        const std::string type = b.substr(at + 4, 4);
        const std::size_t body = at + header, next = at + size;
        // Track headers lie in trak boxes inside moov, so these two are searched recursively and
        // other boxes are stepped over.
        if (type == "moov" || type == "trak") {
            if (auto found = trackHeaderSize(b, body, next)) return found;
        } else if (type == "tkhd" && next > body) {
            // Width and height (16.16) close the header: after the times,
            // ids and duration of its version, the layer, volume and matrix.
            const std::size_t w = body + (b[body] == 1 ? 88 : 76);
            // A track with width 0, such as audio, is passed over. The shift drops the fraction of
            // the 16.16 value: 0x02800000 becomes 640.
            if (w + 8 <= next && bigEndian32(b, w) != 0)
                return std::pair<int, int>(bigEndian32(b, w) >> 16, bigEndian32(b, w + 4) >> 16);
        }
        at = next;
    }
    return std::nullopt;
}

}  // namespace

TEST_F(CompressVideoTest, AResolutionAboveOneKeepsTheSourceSize) {
    media::VideoClipOptions o;
    o.width = 640;
    o.height = 360;
    o.frames = 6;
    o.fps = 30;
    ASSERT_TRUE(media::writeVideoClip(doc() + "/wide.mp4", o));
    const std::string source = slurp(doc() + "/wide.mp4");
    // Tries the box reader on the source first, so that a later mismatch points to the compressed
    // file.
    ASSERT_EQ(trackHeaderSize(source, 0, source.size()), std::pair(640, 360));
    for (const json& resolution : {json(4), json(1e300), json(1)}) {
        SCOPED_TRACE(resolution.dump());
        const auto r = ask({{"src", "_doc/wide.mp4"}, {"resolution", resolution}, {"filename", "_doc/big.mp4"}});
        ASSERT_EQ(code(r), 0) << r.payload.dump();
        const std::string out = slurp(doc() + "/big.mp4");
        EXPECT_EQ(trackHeaderSize(out, 0, out.size()), std::pair(640, 360));
        // Frees the name for the next round, which would otherwise be given a numbered variant
        // while this test kept reading the old file.
        fs::remove(doc() + "/big.mp4");
    }
}

TEST_F(CompressVideoTest, DefaultOutputsAreDateStampedAndUniqueInTheSandboxTmp) {
    // Both requests go out in one batch, so their time stamps may well be equal.
    const auto all = send({{{"src", "_doc/clip.mp4"}, {"quality", "low"}}, {{"src", "_doc/clip.mp4"}, {"quality", "low"}}});
    ASSERT_EQ(all.size(), 2u);
    // The stamp goes down to milliseconds; the optional number in brackets covers two outputs that
    // share one.
    const std::regex name(R"(compressVideo_\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d-\d{3}(\(\d+\))?\.mp4)");
    std::set<std::string> paths;
    for (const auto& r : all) {
        ASSERT_EQ(code(r), 0) << r.payload.dump();
        const fs::path out = r.payload.value("tempFilePath", "");
        EXPECT_EQ(out.parent_path(), platform::Sandbox::shared().tmp());
        EXPECT_TRUE(std::regex_match(out.filename().string(), name)) << out;
        EXPECT_EQ(r.payload["size"], fs::file_size(out));
        paths.insert(out.string());
    }
    EXPECT_EQ(paths.size(), 2u);
}

// Where compressImage refuses the second request for a name in use, compressVideo gives it a
// numbered name and both succeed.
TEST_F(CompressVideoTest, TwoRequestsNamingOneFileNeverShareIt) {
    const json options = {{"src", "_doc/clip.mp4"}, {"quality", "low"}, {"filename", "_doc/same.mp4"}};
    const auto all = send({options, options});
    ASSERT_EQ(all.size(), 2u);
    std::set<std::string> paths;
    for (const auto& r : all) {
        ASSERT_EQ(code(r), 0) << r.payload.dump();
        const std::string out = r.payload.value("tempFilePath", "");
        EXPECT_EQ(r.payload["size"], fs::file_size(out));
        EXPECT_TRUE(media::readInfo(out).info) << out;
        paths.insert(out);
    }
    // Compared as a set, since it does not matter which request got which name.
    EXPECT_EQ(paths, (std::set<std::string>{doc() + "/same.mp4", doc() + "/same(1).mp4"}));
}

// Here -4 is a source that is absent or may not be used, 5 a destination that may not be written,
// and 3 a source or setting that cannot be encoded. A negative resolution counts as a number, so
// it is not replaced by the default and the request fails.
TEST_F(CompressVideoTest, RefusalsAnswerTheirCodes) {
    media::AudioClipOptions tone;
    ASSERT_TRUE(media::writeAudioClip(doc() + "/tone.m4a", tone));
    put(doc() + "/text.mp4", "not a video");
    // A playable clip, so it is refused for its location and not for its content.
    put(root / "outside.mp4", slurp(doc() + "/clip.mp4"));
    fs::create_directories(doc() + "/folder.mp4");
    const struct {
        json options;
        int code;
    } cases[] = {
        {json::object(), -4},
        {{{"src", "_doc/missing.mp4"}}, -4},
        {{{"src", "_doc/folder.mp4"}}, -4},
        {{{"src", (root / "outside.mp4").string()}}, -4},
        {{{"src", "_doc/clip.mp4"}, {"filename", "_www/x.mp4"}}, 5},
        {{{"src", "_doc/clip.mp4"}, {"filename", (root / "x.mp4").string()}}, 5},
        {{{"src", "_doc/tone.m4a"}, {"filename", "_doc/r.mp4"}}, 3},  // no video track
        {{{"src", "_doc/text.mp4"}, {"filename", "_doc/r.mp4"}}, 3},
        {{{"src", "_doc/clip.mp4"}, {"resolution", -1}, {"filename", "_doc/r.mp4"}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        EXPECT_EQ(code(ask(c.options)), c.code);
        // A failed request must leave no partial output under the requested name.
        EXPECT_FALSE(fs::exists(doc() + "/r.mp4"));
    }
    EXPECT_FALSE(fs::exists(www() + "/x.mp4"));
    EXPECT_FALSE(fs::exists(root / "x.mp4"));
}

}  // namespace compress_video_tests
