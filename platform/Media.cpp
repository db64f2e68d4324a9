/*
 * Reads what a media file holds through libavformat and writes clips through FFmpeg's encoders.
 * For reading, openMediaInput yields a context and readInfo copies what it needs into plain
 * structs, so its result holds no FFmpeg handle. Writing keeps a fixed order, each step using what
 * the one before set up: beginOutput, the caller's encoder settings, openEncoder, startOutput,
 * writeFrames per frame, writeFrames with null to drain, finishOutput. Video clips run these steps
 * directly; audio clips run them through AudioFileWriter, which cuts incoming samples into encoder
 * frames.
 */
#include "platform/Media.hpp"

#include <algorithm>

#include "platform/AVHandle.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MediaInput.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::media {
namespace {

// av_strerror writes a generic text even for a code it does not know, so its return value is not
// needed.
std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Demuxers of self-contained audio and video files.
constexpr const char* kMediaFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,asf,mpegts,mpeg,mpegvideo,m4v,h264,hevc,mp3,aac,ac3,eac3,wav,w64,"
    "aiff,caf,flac,ogg,amr,amrnb,amrwb,au,wv,ape,mjpeg";

// A file's headers may claim sizes far beyond the file itself (a chunk of a
// gigabyte in a hundred-byte file). No single buffer FFmpeg allocates for us
// may pass this, whatever the file says.
constexpr std::size_t kMaxSingleAllocation = 64u << 20;

// The limit of 67,108,864 bytes is a global FFmpeg setting: once the first input is opened, it
// also binds the encoders and muxers in this process. The once_flag lets several threads open
// files at the same time.
void limitAllocations() {
    static std::once_flag once;
    std::call_once(once, [] { av_max_alloc(kMaxSingleAllocation); });
}

// Matches the whole tag exactly, so the caller must lowercase it first. Several tags may share one
// key: "artist" and "album_artist" both give "artist". Null means the tag has no common key and is
// left out.
const char* commonKeyFor(const std::string& tag) {
    static const std::pair<const char*, const char*> table[] = {
        {"title", "title"},
        {"artist", "artist"},
        {"album", "albumName"},
        {"album_artist", "artist"},
        {"composer", "creator"},
        {"comment", "description"},
        {"description", "description"},
        {"date", "creationDate"},
        {"creation_time", "creationDate"},
        {"copyright", "copyrights"},
        {"encoder", "software"},
        {"encoded_by", "software"},
        {"genre", "type"},
        {"publisher", "publisher"},
        {"language", "language"},
        {"location", "location"},
        {"make", "make"},
        {"model", "model"},
    };
    for (const auto& [k, v] : table)
        if (tag == k) return v;
    return nullptr;
}

// The demuxer's name can be a comma-separated list, such as "mov,mp4,m4a,3gp,3g2,mj2", which is
// why mp4 is searched for within it while mp3 must match whole. A FLAC file ends up as
// "org.ffmpeg.flac".
std::string metadataFormatFor(const AVFormatContext* ctx) {
    const std::string name = ctx->iformat ? ctx->iformat->name : "";
    if (name == "mp3") return "org.id3";
    if (name.find("mp4") != std::string::npos) {
        const AVDictionaryEntry* brand = av_dict_get(ctx->metadata, "major_brand", nullptr, 0);
        // MP4 and QuickTime files share one demuxer, so the brand tells them apart. Brands are
        // padded to four characters, hence the comparison of the first two only; "isom" falls
        // through to the iTunes identifier.
        if (brand && std::strncmp(brand->value, "qt", 2) == 0) return "com.apple.quicktime.mdta";
        return "com.apple.itunes";
    }
    return "org.ffmpeg." + name;
}

// FFmpeg marks an unknown rate with a zero numerator or denominator; both come out as 0 here.
// 30000/1001 gives about 29.97.
double rational(AVRational r) { return r.den ? static_cast<double>(r.num) / r.den : 0.0; }

// The matrix is three rows of three, so a and b are entries 0 and 1, and c and d are entries 3 and
// 4. These are 16.16 fixed point: 65536 reads as 1.0 and -65536 as -1.0. The translation in
// entries 6 and 7 is not carried over. A missing or short matrix leaves the identity.
Transform transformOf(const AVStream* st) {
    Transform t;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return t;
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    t.a = m[0] / 65536.0;
    t.b = m[1] / 65536.0;
    t.c = m[3] / 65536.0;
    t.d = m[4] / 65536.0;
    return t;
}

// Bits per second of a stream: the declared rate, else bytes over time.
double dataRateOf(AVFormatContext* ctx, const AVStream* st, double duration) {
    if (st->codecpar->bit_rate > 0) return static_cast<double>(st->codecpar->bit_rate);
    // The container's rate covers all its streams together, so it stands for this stream only when
    // there is no other. With several streams and no declared rate the result is 0, meaning
    // unknown.
    if (ctx->nb_streams == 1 && ctx->bit_rate > 0) return static_cast<double>(ctx->bit_rate);
    (void)duration;
    return 0.0;
}

}  // namespace

// The pointer leads into `tracks`, so it is valid only while this MediaInfo lives and its vector
// is not changed. Null when no track has that kind.
const Track* MediaInfo::firstTrack(TrackKind kind) const {
    for (const auto& t : tracks)
        if (t.kind == kind) return &t;
    return nullptr;
}

// `out` is assigned only on success; on failure it keeps whatever it held.
int openMediaInput(const std::filesystem::path& file, AVInputHandle& out) {
    AVFormatContext* raw = nullptr;
    // Files come from pages and other apps. Only the local file itself is
    // read: no network or other protocol, and no playlist, concatenation or
    // other demuxer that opens further files named inside this one.
    limitAllocations();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMediaFormats, 0);
    int rc = avformat_open_input(&raw, file.c_str(), nullptr, &options);
    // avformat_open_input removes the options it used and leaves the others in the dictionary, so
    // it has to be freed whether or not the open worked.
    av_dict_free(&options);
    // A failed open frees the context itself, so `raw` gets an owner only below this check.
    if (rc < 0) return rc;
    AVInputHandle ctx(raw);
    // Reads ahead into the packets for parameters that the headers alone may not give, such as
    // frame rates and durations.
    rc = avformat_find_stream_info(ctx.get(), nullptr);
    if (rc < 0) return rc;
    out = std::move(ctx);
    return 0;
}

// Either `info` or `error` is filled, never both. Once the file is open, missing details become
// zeros or defaults rather than errors.
InfoResult readInfo(const std::filesystem::path& file) {
    InfoResult result;
    AVInputHandle ctx;
    if (const int rc = openMediaInput(file, ctx); rc < 0) {
        result.error = {rc, errorText(rc)};
        return result;
    }
    MediaInfo info;
    info.container = ctx->iformat ? ctx->iformat->name : "";
    // The container's duration is in microseconds: 2,500,000 becomes 2.5 seconds. Without one, the
    // longest stream counts, each converted with its own time base, so 180000 ticks of 1/90000 are
    // 2 seconds.
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        info.duration = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    } else {
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* st = ctx->streams[i];
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                info.duration = std::max(info.duration, st->duration * rational(st->time_base));
        }
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // Cover art is exposed as a video stream. Skipping it keeps a song with a cover from being
        // reported as having a video track.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        Track t;
        switch (par->codec_type) {
            case AVMEDIA_TYPE_AUDIO: t.kind = TrackKind::Audio; break;
            case AVMEDIA_TYPE_VIDEO: t.kind = TrackKind::Video; break;
            case AVMEDIA_TYPE_SUBTITLE: t.kind = TrackKind::Subtitle; break;
            case AVMEDIA_TYPE_DATA: t.kind = TrackKind::Data; break;
            default: t.kind = TrackKind::Other; break;
        }
        t.codec = avcodec_get_name(par->codec_id);
        t.estimatedDataRate = dataRateOf(ctx.get(), st, info.duration);
        if (t.kind == TrackKind::Video) {
            t.naturalWidth = par->width;
            t.naturalHeight = par->height;
            t.transform = transformOf(st);
            t.nominalFrameRate = rational(st->avg_frame_rate);
            // The average rate may be unknown; the stream's base rate is then the next best
            // estimate.
            if (t.nominalFrameRate <= 0) t.nominalFrameRate = rational(st->r_frame_rate);
        } else if (t.kind == TrackKind::Audio) {
            t.sampleRate = par->sample_rate;
            t.channels = par->ch_layout.nb_channels;
        }
        info.tracks.push_back(std::move(t));
    }
    std::map<std::string, std::string> items;
    const AVDictionaryEntry* e = nullptr;
    // Handing the previous entry back in continues the walk from there, and null ends it.
    while ((e = av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key = asciiLower(e->key);
        // emplace keeps the first value for a key: if "artist" comes before "album_artist" in the
        // file, the later one is ignored.
        if (const char* common = commonKeyFor(key)) items.emplace(common, e->value);
    }
    // A file with no recognised tag gets no format entry at all, not an empty one.
    if (!items.empty()) info.metadata[metadataFormatFor(ctx.get())] = std::move(items);
    result.info = std::move(info);
    return result;
}

namespace {

// Chooses the muxer from the file name's extension and allocates its context. Nothing is created
// on disk until startOutput.
bool openOutput(const std::filesystem::path& file, AVOutputHandle& out) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, file.c_str()) < 0 || !raw) return false;
    out.reset(raw);
    return true;
}

// Sends one frame, then takes every packet the encoder has ready, which may be none, as encoders
// can hold frames back. A null frame starts draining; after that the encoder accepts no more
// frames.
bool writeFrames(AVFormatContext* fmt, AVCodecContext* enc, AVStream* st, AVFrame* frame) {
    if (avcodec_send_frame(enc, frame) < 0) return false;
    AVPacketHandle pkt(av_packet_alloc());
    for (;;) {
        int rc = avcodec_receive_packet(enc, pkt.get());
        // EAGAIN means the encoder wants another frame, EOF that it is fully drained. Both are the
        // normal end of this call.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        // The muxer may replace the stream's time base when it writes the header. With an encoder
        // at 1/10 and a stream at 1/10240, timestamp 3 becomes 3072.
        av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the same one can
        // be filled again.
        if (av_interleaved_write_frame(fmt, pkt.get()) < 0) return false;
    }
}

// Valid only after the header was written and the encoder drained, since packets cannot follow the
// trailer.
bool finishOutput(AVFormatContext* fmt) { return av_write_trailer(fmt) >= 0; }

// Runs after openEncoder, because the header describes the stream's codec parameters. The tags are
// set first, so that formats which store metadata at the front can include it.
bool startOutput(AVFormatContext* fmt, const std::filesystem::path& file, const std::map<std::string, std::string>& tags) {
    for (const auto& [k, v] : tags) av_dict_set(&fmt->metadata, k.c_str(), v.c_str(), 0);
    // Formats flagged AVFMT_NOFILE do their own input and output and must not be given a file.
    if (!(fmt->oformat->flags & AVFMT_NOFILE) && avio_open(&fmt->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    return avformat_write_header(fmt, nullptr) >= 0;
}

// An output file with one stream and the encoder that feeds it.
struct EncodedOutput {
    const AVCodec* codec = nullptr;
    AVOutputHandle fmt;
    // Belongs to `fmt` and is gone once that is reset.
    AVStream* st = nullptr;
    AVCodecHandle enc;
};

// Finds the encoder by name, opens the output and makes its stream and an
// encoder context for the caller to configure.
bool beginOutput(const std::filesystem::path& file, const std::string& codecName, EncodedOutput& out) {
    // The codec is looked up by encoder name, not by format, so a name known only to a decoder
    // fails here.
    out.codec = avcodec_find_encoder_by_name(codecName.c_str());
    if (!out.codec || !openOutput(file, out.fmt)) return false;
    out.st = avformat_new_stream(out.fmt.get(), nullptr);
    out.enc.reset(avcodec_alloc_context3(out.codec));
    return out.st && out.enc;
}

// Opens the configured encoder and hands its parameters to the stream.
bool openEncoder(EncodedOutput& out) {
    // Containers such as MP4 keep the codec's headers in one place instead of in the packets. The
    // flag must be set before avcodec_open2, which is when the encoder prepares them.
    if (out.fmt->oformat->flags & AVFMT_GLOBALHEADER) out.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(out.enc.get(), out.codec, nullptr) < 0) return false;
    if (avcodec_parameters_from_context(out.st->codecpar, out.enc.get()) < 0) return false;
    out.st->time_base = out.enc->time_base;
    return true;
}

// Samples in [-1, 1] into an encoder's frame in its own sample format.
bool fillAudioFrame(AVFrame* frame, AVSampleFormat format, int channels, const double* interleaved) {
    // Planar formats have one buffer per channel, indexed by i; packed ones share buffer 0. In
    // stereo, frame 3 of channel 1 is at i * channels + ch = 7, the same index as in the input.
    for (int i = 0; i < frame->nb_samples; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            // Clamping comes before scaling, so that loud input does not overflow the integer
            // formats: 1.5 becomes 1.0 and then 32767 in 16 bits.
            const double v = std::clamp(interleaved[static_cast<std::size_t>(i) * channels + ch], -1.0, 1.0);
            switch (format) {
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[ch])[i] = static_cast<float>(v); break;
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(frame->data[0])[i * channels + ch] = static_cast<float>(v); break;
                case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame->data[ch])[i] = static_cast<int16_t>(v * 32767); break;
                case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(frame->data[0])[i * channels + ch] = static_cast<int16_t>(v * 32767); break;
                case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(frame->data[ch])[i] = static_cast<int32_t>(v * 2147483647.0); break;
                case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(frame->data[0])[i * channels + ch] = static_cast<int32_t>(v * 2147483647.0); break;
                default: return false;
            }
        }
    }
    return true;
}

// Each early return destroys the writer, whose destructor drops the unfinished file.
bool writeAudio(const std::filesystem::path& file, const AudioClipOptions& o) {
    if (o.seconds <= 0) return false;
    AudioFileWriter writer;
    if (!writer.open(file, o)) return false;
    // Half a second at 44100 Hz is 22050 frames: five chunks of 4096 and a last one of 1570.
    const std::int64_t total = static_cast<std::int64_t>(std::llround(o.seconds * o.sampleRate));
    constexpr std::int64_t kChunkFrames = 4096;
    std::vector<double> chunk;
    for (std::int64_t at = 0; at < total; at += kChunkFrames) {
        const std::int64_t n = std::min(kChunkFrames, total - at);
        chunk.resize(static_cast<std::size_t>(n) * o.channels);
        for (std::int64_t i = 0; i < n; ++i) {
            // The phase comes from the absolute index at + i, so the tone runs on without a click
            // where chunks meet.
            const double tone = 0.3 * std::sin(2 * M_PI * 440.0 * double(at + i) / o.sampleRate);
            for (int ch = 0; ch < o.channels; ++ch)
                chunk[static_cast<std::size_t>(i) * o.channels + ch] = o.signal ? o.signal(at + i, ch) : tone;
        }
        if (!writer.write(chunk.data(), static_cast<std::size_t>(n))) return false;
    }
    return writer.finish();
}

bool writeVideo(const std::filesystem::path& file, const VideoClipOptions& o) {
    if (o.width <= 0 || o.height <= 0 || o.frames <= 0 || o.fps <= 0) return false;
    // Any multiple of 90 passes, including negative ones and those beyond 360.
    if (o.rotationClockwise % 90 != 0) return false;
    EncodedOutput out;
    if (!beginOutput(file, o.codec, out)) return false;
    out.enc->width = o.width;
    out.enc->height = o.height;
    // One tick per frame, which lets the loop below use the frame number as timestamp.
    out.enc->time_base = AVRational{1, o.fps};
    out.enc->framerate = AVRational{o.fps, 1};
    out.enc->pix_fmt = out.codec->pix_fmts ? out.codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    // The test picture is written as three 8-bit planes with chroma at half size both ways, so
    // other pixel formats cannot be filled.
    if (out.enc->pix_fmt != AV_PIX_FMT_YUV420P && out.enc->pix_fmt != AV_PIX_FMT_YUVJ420P) return false;
    out.enc->bit_rate = o.bitRate;
    out.enc->gop_size = o.fps;
    if (!openEncoder(out)) return false;
    out.st->avg_frame_rate = out.enc->framerate;
    // Whole turns need no matrix. It has to be attached before startOutput writes the header.
    if (o.rotationClockwise % 360 != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(out.st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix) return false;
        // A quarter turn clockwise is the header matrix (0, 1, -1, 0).
        av_display_rotation_set(matrix, static_cast<double>(o.rotationClockwise));
    }
    if (!startOutput(out.fmt.get(), file, o.tags)) return false;

    AVFrameHandle frame(av_frame_alloc());
    for (int n = 0; n < o.frames; ++n) {
        // av_frame_unref at the end of each round clears these fields along with the buffers, so
        // they are set again. The encoder may still hold the old buffers, hence fresh ones for
        // each picture.
        frame->format = out.enc->pix_fmt;
        frame->width = o.width;
        frame->height = o.height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
        // Rows are addressed through linesize, as FFmpeg may pad them beyond the picture's width.
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x * 4 + n * 8) & 0xFF);
        for (int y = 0; y < o.height / 2; ++y)
            for (int x = 0; x < o.width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + y);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(128 - x);
            }
        frame->pts = n;
        if (!writeFrames(out.fmt.get(), out.enc.get(), out.st, frame.get())) return false;
        av_frame_unref(frame.get());
    }
    // Encoders may delay packets; without this drain the last pictures would be missing from the
    // file.
    if (!writeFrames(out.fmt.get(), out.enc.get(), out.st, nullptr)) return false;
    return finishOutput(out.fmt.get());
}

// A clip that could not be written whole leaves no file behind.
bool keptOnlyIfWritten(const std::filesystem::path& file, bool written) {
    // The error_code overload keeps remove from throwing, also when there is no file to remove.
    if (!written) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return written;
}

}  // namespace

// The writing call returns before keptOnlyIfWritten starts, so its handles have already gone when
// the file is removed.
bool writeAudioClip(const std::filesystem::path& file, const AudioClipOptions& options) {
    return keptOnlyIfWritten(file, writeAudio(file, options));
}

bool writeVideoClip(const std::filesystem::path& file, const VideoClipOptions& options) {
    return keptOnlyIfWritten(file, writeVideo(file, options));
}

struct AudioFileWriter::Impl {
    std::filesystem::path file;
    EncodedOutput out;
    AVFrameHandle frame;
    int channels = 1;
    int frameSize = 1024;
    // Timestamp of the next encoder frame, counted in samples per channel because the time base is
    // 1 / sampleRate: 0, 1024, 2048 and so on for frames of 1024.
    std::int64_t pts = 0;
    // Samples short of a whole encoder frame, waiting for the next write.
    std::vector<double> waiting;
    // Set from the start of open until it succeeds, and again when encoding fails. It blocks write
    // and makes finish remove the file.
    bool failed = false;
    // The file is complete or already removed, so the destructor must leave the path alone.
    bool finished = false;

    // One encoder frame of `frames` frames (short only as the last one).
    bool encode(const double* interleaved, int frames) {
        AVFrame* f = frame.get();
        f->nb_samples = frames;
        f->format = out.enc->sample_fmt;
        f->sample_rate = out.enc->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &out.enc->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) return false;
        // The result is kept rather than returned at once, so that the frame is released whether
        // or not filling or writing worked.
        const bool filled = fillAudioFrame(f, out.enc->sample_fmt, channels, interleaved);
        f->pts = pts;
        pts += frames;
        const bool written = filled && writeFrames(out.fmt.get(), out.enc.get(), out.st, f);
        av_frame_unref(f);
        return written;
    }
    void discard() {
        // Resetting the output closes the file before it is removed, which some platforms require.
        out = EncodedOutput{};
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
};

AudioFileWriter::AudioFileWriter() = default;

AudioFileWriter::~AudioFileWriter() {
    if (impl_ && !impl_->finished) impl_->discard();
}

bool AudioFileWriter::open(const std::filesystem::path& file, const AudioClipOptions& o) {
    impl_ = std::make_unique<Impl>();
    Impl& w = *impl_;
    w.file = file;
    w.channels = o.channels;
    w.failed = true;
    if (o.sampleRate <= 0 || o.channels <= 0 || o.channels > 2) return false;
    // Gathers the steps that can fail into one lambda, so a single discard below cleans up after
    // whichever one stopped.
    auto opened = [&] {
        EncodedOutput& out = w.out;
        if (!beginOutput(file, o.codec, out)) return false;
        const AVSampleFormat* fmts = out.codec->sample_fmts;
        out.enc->sample_fmt = fmts ? fmts[0] : AV_SAMPLE_FMT_S16;
        out.enc->sample_rate = o.sampleRate;
        av_channel_layout_default(&out.enc->ch_layout, o.channels);
        out.enc->bit_rate = o.bitRate;
        out.enc->time_base = AVRational{1, o.sampleRate};
        if (!openEncoder(out) || !startOutput(out.fmt.get(), file, o.tags)) return false;
        // The frame size is known only once the encoder is open. PCM encoders report 0, as they
        // take any count, and are then fed 1024 at a time.
        w.frameSize = out.enc->frame_size > 0 ? out.enc->frame_size : 1024;
        w.frame.reset(av_frame_alloc());
        return static_cast<bool>(w.frame);
    };
    if (!opened()) {
        w.discard();
        w.finished = true;
        return false;
    }
    w.failed = false;
    return true;
}

// Between calls `waiting` holds less than one encoder frame. In mono with frames of 1024, a write
// of 1500 encodes 1024 and keeps 476; a following write of 1000 uses 548 to fill that frame and
// keeps 452.
bool AudioFileWriter::write(const double* interleaved, std::size_t frames) {
    if (!impl_ || impl_->failed || impl_->finished) return false;
    Impl& w = *impl_;
    const std::size_t perFrame = static_cast<std::size_t>(w.channels);
    const std::size_t whole = static_cast<std::size_t>(w.frameSize) * perFrame;
    std::size_t at = 0;
    const std::size_t count = frames * perFrame;
    // Top up what waits first, then encode straight from the caller's samples.
    if (!w.waiting.empty()) {
        const std::size_t take = std::min(whole - w.waiting.size(), count);
        w.waiting.insert(w.waiting.end(), interleaved, interleaved + take);
        at = take;
        if (w.waiting.size() < whole) return true;
        // The assignment inside the return records the failure and yields false in one step.
        if (!w.encode(w.waiting.data(), w.frameSize)) return !(w.failed = true);
        w.waiting.clear();
    }
    for (; count - at >= whole; at += whole)
        if (!w.encode(interleaved + at, w.frameSize)) return !(w.failed = true);
    // Replaces the old contents with the tail, which is empty when the samples came out even.
    w.waiting.assign(interleaved + at, interleaved + count);
    return true;
}

bool AudioFileWriter::finish() {
    if (!impl_ || impl_->finished) return false;
    Impl& w = *impl_;
    bool ok = !w.failed;
    // Only the last frame of a stream may be shorter than the encoder's frame size, so the
    // remainder is held back until now.
    if (ok && !w.waiting.empty())
        ok = w.encode(w.waiting.data(), static_cast<int>(w.waiting.size() / static_cast<std::size_t>(w.channels)));
    // Draining must come before the trailer, and the chain stops at the first step that fails.
    ok = ok && writeFrames(w.out.fmt.get(), w.out.enc.get(), w.out.st, nullptr) && finishOutput(w.out.fmt.get());
    w.waiting = {};
    if (ok) {
        w.out = EncodedOutput{};  // closes the file
    } else {
        w.discard();
    }
    w.finished = true;
    return ok;
}

}  // namespace platform::media
