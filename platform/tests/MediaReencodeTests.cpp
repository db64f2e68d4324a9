/*
 * Re-encodes small generated clips and reads the results back to check size, frame rate, rotation
 * and sound, then makes requests that must be refused. Each test writes its sources under the
 * sandbox root, calls reencodeVideo and inspects the output, so a failure may lie in the clip
 * writer or the reader as well as in the encoder. For the sound case, separate picture and sound
 * files are first joined by a plain packet copy with FFmpeg.
 */
#include "platform/MediaReencode.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "platform/AVHandle.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace media_reencode_tests {

using namespace platform::media;
namespace fs = std::filesystem;

namespace {

// Copies the packets of each input's first stream into one MP4: a clip with
// both a picture and a sound track.
bool mux(const std::vector<fs::path>& inputs, const fs::path& output) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", output.c_str()) < 0) return false;
    // Takes ownership at once, so each early return below frees the context; the inputs are
    // wrapped for the same reason.
    platform::AVOutputHandle out(raw);
    std::vector<platform::AVInputHandle> ins;
    for (const auto& p : inputs) {
        AVFormatContext* in = nullptr;
        if (avformat_open_input(&in, p.c_str(), nullptr, nullptr) < 0) return false;
        ins.emplace_back(in);
        if (avformat_find_stream_info(in, nullptr) < 0) return false;
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, in->streams[0]->codecpar) < 0) return false;
        // The tag copied from the source container may not be valid in MP4; zero lets the muxer
        // pick its own.
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[0]->time_base;
        std::size_t size = 0;
        // The rotation is kept beside the codec parameters, so copying those does not bring it
        // along.
        if (const uint8_t* m = av_stream_get_side_data(in->streams[0], AV_PKT_DATA_DISPLAYMATRIX, &size))
            std::memcpy(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, size), m, size);
    }
    if (avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out.get(), nullptr) < 0)
        return false;
    platform::AVPacketHandle pkt(av_packet_alloc());
    for (std::size_t i = 0; i < ins.size(); ++i) {
        while (av_read_frame(ins[i].get(), pkt.get()) >= 0) {
            if (pkt->stream_index == 0) {
                // Writing the header may change the output time base, so packets are rescaled to
                // the value read now, not to the one suggested above.
                av_packet_rescale_ts(pkt.get(), ins[i]->streams[0]->time_base, out->streams[i]->time_base);
                pkt->stream_index = static_cast<int>(i);
                // Input 0 is read to its end before input 1 starts; this call buffers packets and
                // orders them by decode time. It also takes over the packet's reference, so the
                // unref below matters for the skipped packets.
                if (av_interleaved_write_frame(out.get(), pkt.get()) < 0) return false;
            }
            av_packet_unref(pkt.get());
        }
    }
    return av_write_trailer(out.get()) >= 0;
}

VideoClipOptions pictures(int width, int height, int frames, int fps, int rotation = 0) {
    VideoClipOptions o;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.fps = fps;
    o.rotationClockwise = rotation;
    return o;
}

}  // namespace

class MediaReencodeTest : public qvtest::PlatformTest {
protected:
    fs::path clip(const std::string& name, VideoClipOptions o) {
        const auto file = root / name;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns one.
        EXPECT_TRUE(writeVideoClip(file, o));
        return file;
    }
};

TEST_F(MediaReencodeTest, SizeIsEvenAndFrameRateIsNeverRaised) {
    // Sizes are rounded down to even numbers, 33.9 x 25.2 giving 32 x 24, and held to at least 2,
    // so 1.5 x 0.5 gives 2 x 2. The rate is the smaller of source and request: 10 against 30 stays
    // 10, 30 against 15 becomes 15.
    const struct {
        int sourceFps, sourceFrames;
        double fps, w, h;
        int expectW, expectH;
        double expectFps;
    } cases[] = {
        {10, 20, 30, 33.9, 25.2, 32, 24, 10},  // the source is slower: its rate stays
        {30, 30, 15, 64, 48, 64, 48, 15},
        {25, 25, 48, 1.5, 0.5, 2, 2, 25},      // at least 2 x 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceFps << " fps → " << c.fps);
        const auto src = clip("src.mp4", pictures(64, 48, c.sourceFrames, c.sourceFps));
        // From the second case on this file already exists, and a successful run has to replace
        // it.
        const auto out = root / "out.mp4";
        const auto r = reencodeVideo(src, out, {.width = c.w, .height = c.h, .frameRate = c.fps, .bitRate = 300000});
        ASSERT_TRUE(r.ok) << r.error.message;
        const auto info = readInfo(out);
        ASSERT_TRUE(info.info) << info.error.message;
        const Track* v = info.info->firstTrack(TrackKind::Video);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codec, "h264");
        EXPECT_EQ(v->naturalWidth, c.expectW);
        EXPECT_EQ(v->naturalHeight, c.expectH);
        EXPECT_NEAR(v->nominalFrameRate, c.expectFps, 0.5);
        // Dropping frames must not shorten the clip: 30 frames at 30 fps still last one second at
        // 15 fps.
        EXPECT_NEAR(info.info->duration, double(c.sourceFrames) / c.sourceFps, 0.15);
        EXPECT_EQ(info.info->container.find("mp4") != std::string::npos, true);
    }
}

TEST_F(MediaReencodeTest, KeepsTheDisplayMatrixAndTheSoundTrack) {
    const auto video = clip("turned.mp4", pictures(64, 32, 20, 20, 90));
    AudioClipOptions tone;
    tone.sampleRate = 48000;
    tone.channels = 2;
    ASSERT_TRUE(writeAudioClip(root / "tone.m4a", tone));
    const auto both = root / "both.mp4";
    ASSERT_TRUE(mux({video, root / "tone.m4a"}, both));

    const auto out = root / "out.mp4";
    const auto r = reencodeVideo(both, out, {.width = 32, .height = 16, .frameRate = 30});
    ASSERT_TRUE(r.ok) << r.error.message;
    const auto info = readInfo(out);
    ASSERT_TRUE(info.info);
    const Track* v = info.info->firstTrack(TrackKind::Video);
    const Track* a = info.info->firstTrack(TrackKind::Audio);
    ASSERT_TRUE(v && a);
    // The quarter turn stays a matrix for the player to apply; baking it into the picture would
    // swap width and height.
    EXPECT_EQ(v->transform, (Transform{0, 1, -1, 0}));
    EXPECT_EQ(v->naturalWidth, 32);  // the stored size, not the shown one
    EXPECT_EQ(a->codec, "aac");
    EXPECT_EQ(a->sampleRate, 48000);
    EXPECT_EQ(a->channels, 2);
    EXPECT_NEAR(info.info->duration, 1.0, 0.15);
}

TEST_F(MediaReencodeTest, RefusalsLeaveNoOutputAndNeverRemoveAFileTheyDidNotWrite) {
    const auto src = clip("src.mp4", {});
    ASSERT_TRUE(writeAudioClip(root / "tone.m4a"));
    std::ofstream(root / "text.mp4") << "not a video";
    // A check such as w <= 0 lets NaN through, because that comparison is false for it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        fs::path source;
        double w, h, fps;
    } cases[] = {
        {src, nan, 48, 30}, {src, 64, inf, 30}, {src, 0, 48, 30},        {src, -64, 48, 30},
        {src, 20000, 20000, 30},  // over the pixel cap
        {src, 64, 48, 0},   {root / "tone.m4a", 64, 48, 30},              // no video track
        {root / "text.mp4", 64, 48, 30}, {root / "missing.mp4", 64, 48, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.w << "x" << c.h << " @" << c.fps);
        const auto out = root / "out.mp4";
        EXPECT_FALSE(reencodeVideo(c.source, out, {.width = c.w, .height = c.h, .frameRate = c.fps}).ok);
        EXPECT_FALSE(fs::exists(out));
    }
    // A file already at the output path stays when the source is refused.
    std::ofstream(root / "kept.mp4") << "kept";
    EXPECT_FALSE(reencodeVideo(root / "missing.mp4", root / "kept.mp4", {.width = 64, .height = 48}).ok);
    EXPECT_TRUE(fs::exists(root / "kept.mp4"));
}

}  // namespace media_reencode_tests
