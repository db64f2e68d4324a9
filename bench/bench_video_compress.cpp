// Video compression through the zip plugin's pipeline (the "medium" preset
// handed to the host's re-encoder) against a bare FFmpeg pipeline with the
// same settings (decode, bilinear resize, libx264 at the same preset and bit
// rate, MP4), on the same clip in the same run. Both outputs are read back and
// compared: size, frame rate, duration, codec.
//   bench_video_compress [--seconds=10] [--rounds=3]
// The pipeline also runs on a clip of half the length, to show how it grows.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "bench/BenchSupport.hpp"
#include "platform/AVHandle.hpp"
#include "platform/Media.hpp"
#include "platform/MediaReencode.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/files_media/PGZVideoOptions.hpp"

extern "C" {
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;
namespace media = platform::media;

namespace {

// Writes two synthetic clips, one about half as long as the other, and re-encodes each through the
// host's re-encoder and through an FFmpeg loop spelled out here. Both routes take their settings
// from mediumFor on the same clip, so they are asked for the same size, rate and preset. For each
// clip the two outputs are compared once before the timed alternation starts, and the timed runs
// overwrite those files in the shared work directory. The long clip gives the reported ratio,
// while our times on both clips show the scaling.
fs::path workDir() {
    static fs::path dir = [] {
        auto d = platform::Sandbox::shared().tmp() / "bench-video";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

// An empty path means the clip could not be written, which main turns into exit status 2. The
// length is set in frames: 10 seconds at 30 fps is 300.
fs::path makeClip(const std::string& name, int seconds) {
    media::VideoClipOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.fps = kFps;
    o.frames = seconds * kFps;
    o.codec = "mpeg4";
    o.bitRate = 8'000'000;
    const auto file = workDir() / name;
    return media::writeVideoClip(file, o) ? file : fs::path();
}

// What the page's "medium" asks of the encoder for this clip.
media::ReencodeOptions mediumFor(const fs::path& clip) {
    const auto encoding = PGZVideoOptions::read({{"quality", "medium"}}).encoding();
    const auto info = media::readInfo(clip);
    const auto* v = info.info ? info.info->firstTrack(media::TrackKind::Video) : nullptr;
    media::ReencodeOptions o;
    // The preset's resolution is a factor on the clip's own size: a factor of 0.5 would turn 1920
    // into 960. A clip without a readable video track gives 0.
    o.width = v ? std::trunc(v->naturalWidth) * encoding.resolution : 0;
    o.height = v ? std::trunc(v->naturalHeight) * encoding.resolution : 0;
    o.frameRate = static_cast<double>(encoding.frameRate);
    o.bitRate = encoding.bitRate;
    return o;
}

bool ours(const fs::path& in, const fs::path& out) { return media::reencodeVideo(in, out, mediumFor(in)).ok; }

// FFmpeg on its own, the plain way: every frame decoded, resized and encoded.
bool anchor(const fs::path& in, const fs::path& out, const media::ReencodeOptions& o) {
    using namespace platform;
    AVFormatContext* rawIn = nullptr;
    if (avformat_open_input(&rawIn, in.c_str(), nullptr, nullptr) < 0) return false;
    // The handle takes the context only after a successful open, because avformat_open_input frees
    // it itself on failure.
    AVInputHandle input(rawIn);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    const int vi = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0) return false;
    AVStream* ist = input->streams[vi];
    AVCodecHandle dec(avcodec_alloc_context3(avcodec_find_decoder(ist->codecpar->codec_id)));
    avcodec_parameters_to_context(dec.get(), ist->codecpar);
    dec->pkt_timebase = ist->time_base;
    // Zero lets FFmpeg choose the number of decoding threads.
    dec->thread_count = 0;
    if (avcodec_open2(dec.get(), dec->codec, nullptr) < 0) return false;

    AVFormatContext* rawOut = nullptr;
    if (avformat_alloc_output_context2(&rawOut, nullptr, "mp4", out.c_str()) < 0) return false;
    AVOutputHandle output(rawOut);
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    AVCodecHandle enc(avcodec_alloc_context3(x264));
    // Clearing the lowest bit makes both sides even, as 4:2:0 chroma is halved in each direction:
    // 405 becomes 404.
    const int w = static_cast<int>(o.width) & ~1, h = static_cast<int>(o.height) & ~1;
    // The clip's own rate is the upper limit: 60 asked of a 30 fps clip gives 30/1, and so a time
    // base of 1/30.
    const AVRational fps = av_d2q(std::min(o.frameRate, av_q2d(av_guess_frame_rate(input.get(), ist, nullptr))), 1001000);
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = av_inv_q(fps);
    enc->framerate = fps;
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->bit_rate = o.bitRate;
    // MP4 stores the codec's parameter sets in its header, not in the stream. This flag and the
    // preset must be set before the encoder is opened.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(enc->priv_data, "preset", o.preset.c_str(), 0);
    if (avcodec_open2(enc.get(), x264, nullptr) < 0) return false;
    AVStream* ost = avformat_new_stream(output.get(), nullptr);
    // Copied only after the encoder is open, since opening it fills in the extradata that the MP4
    // header needs.
    avcodec_parameters_from_context(ost->codecpar, enc.get());
    ost->time_base = enc->time_base;
    if (avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output.get(), nullptr) < 0)
        return false;

    SwsHandle sws(sws_getContext(ist->codecpar->width, ist->codecpar->height,
                                 static_cast<AVPixelFormat>(ist->codecpar->format), w, h, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    AVFrameHandle frame(av_frame_alloc()), scaled(av_frame_alloc());
    scaled->format = AV_PIX_FMT_YUV420P;
    scaled->width = w;
    scaled->height = h;
    // Format, width and height must already be set, as the buffer's size is worked out from them.
    av_frame_get_buffer(scaled.get(), 0);
    AVPacketHandle pkt(av_packet_alloc()), opkt(av_packet_alloc());
    std::int64_t n = 0;
    // One frame in may give no packet or several, because the encoder holds frames back; a null
    // frame makes it release the rest.
    auto drain = [&](const AVFrame* f) {
        avcodec_send_frame(enc.get(), f);
        while (avcodec_receive_packet(enc.get(), opkt.get()) == 0) {
            // Writing the header may have changed the stream's time base, so it is read from ost
            // here and not assumed to equal the encoder's.
            av_packet_rescale_ts(opkt.get(), enc->time_base, ost->time_base);
            opkt->stream_index = 0;
            // This call takes over the packet's reference and leaves opkt blank, so the loop can
            // reuse it without an unref.
            av_interleaved_write_frame(output.get(), opkt.get());
        }
    };
    auto decodeAll = [&](const AVPacket* p) {
        avcodec_send_packet(dec.get(), p);
        while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
            // The encoder may still hold a reference to the previous picture; without this,
            // scaling the next one could overwrite a frame waiting to be encoded.
            av_frame_make_writable(scaled.get());
            sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
            // Timestamps are a plain frame count in the encoder's time base: at 30 fps, frame 45
            // falls at 1.5 s.
            scaled->pts = n++;
            drain(scaled.get());
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == vi) decodeAll(pkt.get());
        av_packet_unref(pkt.get());
    }
    // The decoder is flushed first because its last frames still pass through drain; only then can
    // the encoder be flushed, and the trailer must follow the last packet.
    decodeAll(nullptr);
    drain(nullptr);
    return av_write_trailer(output.get()) >= 0;
}

// The text in why is filled in on success as well, for the report line. Size and codec must match
// exactly, while the frame rate may differ by less than 0.5 and the duration by less than 0.2 s,
// so one extra frame at 30 fps (0.033 s) passes.
bool sameVideo(const fs::path& a, const fs::path& b, std::string& why) {
    const auto x = media::readInfo(a), y = media::readInfo(b);
    const auto* vx = x.info ? x.info->firstTrack(media::TrackKind::Video) : nullptr;
    const auto* vy = y.info ? y.info->firstTrack(media::TrackKind::Video) : nullptr;
    if (!vx || !vy) return why = "unreadable output", false;
    char buf[200];
    std::snprintf(buf, sizeof buf, "%gx%g@%.2f %.2fs %s vs %gx%g@%.2f %.2fs %s", vx->naturalWidth, vx->naturalHeight,
                  vx->nominalFrameRate, x.info->duration, vx->codec.c_str(), vy->naturalWidth, vy->naturalHeight,
                  vy->nominalFrameRate, y.info->duration, vy->codec.c_str());
    why = buf;
    return vx->naturalWidth == vy->naturalWidth && vx->naturalHeight == vy->naturalHeight &&
           std::abs(vx->nominalFrameRate - vy->nominalFrameRate) < 0.5 &&
           std::abs(x.info->duration - y.info->duration) < 0.2 && vx->codec == vy->codec;
}

bench::Pair measure(const fs::path& clip, int rounds) {
    const auto a = workDir() / "ours.mp4", b = workDir() / "anchor.mp4";
    const auto settings = mediumFor(clip);
    // This untimed run of both sides also produces the files compared below; if either fails, an
    // empty pair is returned and nothing is timed.
    if (!bench::agree(ours(clip, a) && anchor(clip, b, settings), "both pipelines write a video")) return {};
    std::string why;
    bench::agree(sameVideo(a, b, why), "outputs agree (" + why + ")");
    return bench::alternate(rounds, [&] { ours(clip, a); }, [&] { anchor(clip, b, settings); });
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Args args(argc, argv);
    const int seconds = static_cast<int>(args.get("seconds", 10));
    const int rounds = static_cast<int>(args.get("rounds", 3));
    // Integer division makes 10 seconds 5 and 5 seconds 2; the lower limit keeps --seconds=1 from
    // asking for a clip of no frames.
    const auto shortClip = makeClip("short.mp4", std::max(1, seconds / 2));
    const auto longClip = makeClip("long.mp4", seconds);
    if (shortClip.empty() || longClip.empty()) return 2;
    const auto s = measure(shortClip, rounds);
    const auto l = measure(longClip, rounds);
    char details[160];
    std::snprintf(details, sizeof details, "%d s 1080p: ours %s, FFmpeg %s", seconds, bench::ms(l.ours).c_str(),
                  bench::ms(l.anchor).c_str());
    bench::report("video \"medium\" re-encode vs bare FFmpeg", l.ratio(), 1.2, details);
    // The size of each input clip in bytes stands for the amount of work beside our time on it.
    bench::reportScaling("video pipeline", s.ours, double(fs::file_size(shortClip)), l.ours,
                         double(fs::file_size(longClip)));
    return bench::exitStatus();
}
