/*
 * Writes short audio and video clips into the sandbox, reads them back with readInfo and compares
 * duration, codec, size, rotation and tags. A successful read fills in info, while a failed one
 * leaves it empty and reports a negative code with a message. The later tests hand the reader
 * files that are broken, overstate their chunk sizes or point at other files, and check that it
 * refuses them or keeps its memory use within bounds.
 */
#include "platform/Media.hpp"

#include <sys/resource.h>

#include <fstream>

#include "platform/tests/support/TestEnvironment.hpp"

namespace media_tests {

using namespace platform::media;

class MediaTest : public qvtest::PlatformTest {};

TEST_F(MediaTest, AudioClipInformation) {
    struct Case {
        const char* file;
        const char* codec;
        const char* expectCodec;
        std::int64_t bitRate;
    };
    for (const Case& c : {Case{"a.m4a", "aac", "aac", 64000}, Case{"a.wav", "pcm_s16le", "pcm_s16le", 0}}) {
        SCOPED_TRACE(c.file);
        AudioClipOptions o;
        o.seconds = 1.5;
        o.codec = c.codec;
        o.bitRate = c.bitRate;
        // Only the first two have a common key; the third must not show up in the result for
        // either container.
        o.tags = {{"title", "Tone"}, {"artist", "Tester"}, {"unmapped_tag", "x"}};
        ASSERT_TRUE(writeAudioClip(root / c.file, o));
        auto r = readInfo(root / c.file);
        ASSERT_TRUE(r.info) << r.error.message;
        EXPECT_NEAR(r.info->duration, 1.5, 0.1);
        ASSERT_EQ(r.info->tracks.size(), 1u);
        EXPECT_EQ(r.info->tracks[0].kind, TrackKind::Audio);
        EXPECT_EQ(r.info->tracks[0].codec, c.expectCodec);
        EXPECT_EQ(r.info->tracks[0].sampleRate, 44100);
        EXPECT_GT(r.info->tracks[0].estimatedDataRate, 0);
        EXPECT_EQ(r.info->firstTrack(TrackKind::Video), nullptr);
        // Tags with a common key are reported under one format identifier.
        ASSERT_EQ(r.info->metadata.size(), 1u);
        const auto& items = r.info->metadata.begin()->second;
        EXPECT_EQ(items.at("title"), "Tone");
        EXPECT_EQ(items.at("artist"), "Tester");
        EXPECT_EQ(items.count("unmapped_tag"), 0u);
    }
    // Reaching this line means the loop has already read this file with success, since a failed
    // ASSERT leaves the test.
    auto m4a = readInfo(root / "a.m4a");
    EXPECT_EQ(m4a.info->metadata.begin()->first, "com.apple.itunes");
}

TEST_F(MediaTest, VideoClipSizeRateAndTransform) {
    struct Case {
        int rotation;
        Transform expected;
    };
    // A quarter turn each way differs only in the signs of b and c, so 90 and 270 together catch a
    // turn in the wrong direction; 180 negates a and d.
    for (const Case& c : {Case{0, {1, 0, 0, 1}}, Case{90, {0, 1, -1, 0}}, Case{270, {0, -1, 1, 0}}, Case{180, {-1, 0, 0, -1}}}) {
        SCOPED_TRACE(c.rotation);
        VideoClipOptions o;
        o.width = 64;
        o.height = 32;
        o.frames = 25;
        o.fps = 25;
        o.rotationClockwise = c.rotation;
        const auto file = root / ("v" + std::to_string(c.rotation) + ".mp4");
        ASSERT_TRUE(writeVideoClip(file, o));
        auto r = readInfo(file);
        ASSERT_TRUE(r.info) << r.error.message;
        EXPECT_NEAR(r.info->duration, 1.0, 0.1);
        const Track* v = r.info->firstTrack(TrackKind::Video);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codec, "mpeg4");
        EXPECT_EQ(v->naturalWidth, 64);  // stored size, never swapped
        EXPECT_EQ(v->naturalHeight, 32);
        EXPECT_NEAR(v->nominalFrameRate, 25.0, 0.01);
        EXPECT_GT(v->estimatedDataRate, 0);
        // Compared one by one with a tolerance, as MP4 keeps the matrix in fixed point.
        EXPECT_NEAR(v->transform.a, c.expected.a, 1e-6);
        EXPECT_NEAR(v->transform.b, c.expected.b, 1e-6);
        EXPECT_NEAR(v->transform.c, c.expected.c, 1e-6);
        EXPECT_NEAR(v->transform.d, c.expected.d, 1e-6);
    }
}

TEST_F(MediaTest, UnreadableFilesReportAnError) {
    auto missing = readInfo(root / "none.mp4");
    EXPECT_FALSE(missing.info);
    EXPECT_LT(missing.error.code, 0);
    EXPECT_FALSE(missing.error.message.empty());

    // The name says MP4 but the content is plain text, so the extension alone must not be enough.
    std::ofstream(root / "junk.mp4") << "this is not a movie";
    EXPECT_FALSE(readInfo(root / "junk.mp4").info);

    EXPECT_FALSE(writeVideoClip(root / "bad.mp4", VideoClipOptions{.width = 0}));
    EXPECT_FALSE(writeAudioClip(root / "bad.m4a", AudioClipOptions{.codec = "no-such-encoder"}));
    EXPECT_FALSE(std::filesystem::exists(root / "bad.m4a"));
}

// A 106-byte WAV file whose LIST/INFO chunk claims about a gigabyte.
TEST_F(MediaTest, HeadersClaimingHugeChunksDoNotAllocateWhatTheyClaim) {
    static const unsigned char wav[] = {
        0x52, 0x49, 0x46, 0x46, 0x70, 0x03, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0x1f, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00,
        0x4c, 0x49, 0x53, 0x54, 0x24, 0x00, 0x00, 0xfd, 0x49, 0x4e, 0x46, 0x4f, 0x49, 0x4e, 0x41, 0x4d, 0x02, 0x00,
        0x00, 0x00, 0x74, 0x00, 0x49, 0x53, 0x46, 0x54, 0x0e, 0x00, 0x00, 0x40, 0x4c, 0x61, 0x76, 0x66, 0x36, 0x30,
        0x2e, 0x32, 0x37, 0x2e, 0x31, 0x30, 0x31, 0x00, 0x64, 0x61, 0x74, 0x61, 0x20, 0x03, 0x00, 0x5a, 0x1a, 0x40,
        0x0f, 0x69, 0xa7, 0xef, 0xda, 0xe4, 0x42, 0xdd, 0xc6, 0xd9, 0xcf, 0xda, 0x3e, 0xe9, 0xff, 0xf2};
    std::ofstream(root / "claims.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav), sizeof wav);
    // ru_maxrss is a peak that does not fall, so the difference of two readings is how far this
    // one read raised it; 256L * 1024 kilobytes allows 256 MB.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto r = readInfo(root / "claims.wav");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Reading the file and refusing it are both accepted, but a refusal must say why.
    EXPECT_TRUE(r.info || !r.error.message.empty());
    // ru_maxrss is in kilobytes: the claimed gigabyte must never be touched.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);
}

TEST_F(MediaTest, FilesNamingOtherFilesOrProtocolsAreRefused) {
    // A clip outside the sandbox that a file inside it names.
    const auto outsideDir = root.parent_path() / (root.filename().string() + "-outside");
    // Lies beside root, not under it, which is why the test removes it itself at the end.
    std::filesystem::create_directories(outsideDir);
    // An MPEG transport stream: a segment kind playlists may name.
    const auto outside = outsideDir / "private.ts";
    ASSERT_TRUE(writeAudioClip(outside));
    // Read directly, the clip opens, so the refusals below stem from the file that names it and
    // not from a bad clip.
    ASSERT_TRUE(readInfo(outside).info);

    struct Case {
        const char* file;
        std::string text;
    };
    // The lists come under matching and misleading extensions, because FFmpeg also recognises
    // formats by content. The target is given as an absolute path, a file URL and a relative path
    // that climbs out of root.
    const std::vector<Case> cases = {
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" + outside.string() + "\n#EXT-X-ENDLIST\n"},
        {"list.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nfile://" + outside.string() + "\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile '" + outside.string() + "'\n"},
        {"list.txt", "ffconcat version 1.0\nfile ../" + outsideDir.filename().string() + "/private.ts\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(root / c.file) << c.text;
        auto r = readInfo(root / c.file);
        EXPECT_FALSE(r.info) << c.file;
        EXPECT_LT(r.error.code, 0) << c.file;
    }
    // Only plain files: no other protocol reads, even one holding the media inline.
    EXPECT_FALSE(readInfo("data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQAAAAA=").info);
    // The path inside is the one that opened above, so what is refused here is the protocol in
    // front of it.
    EXPECT_FALSE(readInfo("subfile,,start,0,end,0,,:" + outside.string()).info);
    std::filesystem::remove_all(outsideDir);
}

}  // namespace media_tests
