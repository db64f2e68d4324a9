/*
 * Re-encodes a file's best video track to H.264 and its best audio track, if there is one, to AAC
 * in an MP4. reencodeVideo checks the options and hands the work to one Reencoder, whose run opens
 * the input, both codec pairs and the output before any packet is read. Each packet then goes
 * through decode to onVideoFrame or onAudioFrame, and from there through encode to the muxer.
 * Audio also passes a resampler and a sample queue, because decoders and the encoder need not
 * agree on frame size. Negative codes travel back up to run, which turns them into a MediaError.
 */
#include "platform/MediaReencode.hpp"

#include "platform/AVHandle.hpp"
#include "platform/MediaInput.hpp"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::media {
namespace {

struct AudioFifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using AudioFifoHandle = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

MediaError ffError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return {code, buf};
}

// One re-encoding: the source's decoders, the output's encoders and muxer,
// and the conversions between them. Every step returns 0 or a negative code.
class Reencoder {
public:
    Reencoder(const ReencodeOptions& options, EvenSize size) : options_(options), size_(size) {}

    // Meant for one call per object, as counters and handles are not reset. Both encoders add
    // their streams to the output context, so it is allocated before them, and the header is
    // written after them because it lists the streams.
    MediaError run(const std::filesystem::path& source, const std::filesystem::path& output) {
        if (int rc = openMediaInput(source, in_); rc < 0) return ffError(rc);
        videoIndex_ = av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex_ < 0) return {-1, "no video track"};
        // Passing the video index makes FFmpeg prefer audio from the same program, which matters
        // in files with several. A negative result simply means a silent output.
        audioIndex_ = av_find_best_stream(in_.get(), AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
        if (int rc = openOutput(output); rc < 0) return fail(rc);
        if (int rc = openVideo(); rc < 0) return fail(rc);
        if (audioIndex_ >= 0) {
            // A track we cannot decode leaves the video without sound rather
            // than failing the whole file.
            if (openAudio() < 0) {
                // With the index at -1 no packet matches the audio branch in transcode, and the
                // audio flush at its end is skipped.
                audioIndex_ = -1;
                adec_.reset();
                aenc_.reset();
            }
        }
        if (int rc = startOutput(output); rc < 0) return fail(rc);
        if (int rc = transcode(); rc < 0) return fail(rc);
        // A track whose packets are all damaged gets this far without an error, since decode skips
        // them. It counts as a failure rather than giving an empty movie.
        if (framesWritten_ == 0) return {-1, "no picture could be decoded"};
        if (int rc = av_write_trailer(out_.get()); rc < 0) return fail(rc);
        return {};
    }

    // Whether the output file was created (a failure removes it then).
    bool outputOpened() const { return outputOpened_; }

private:
    // kRefused stands for a reason of our own, kept in `refusal_`; other codes are FFmpeg's and
    // get its text.
    MediaError fail(int rc) { return rc == kRefused ? MediaError{-1, refusal_} : ffError(rc); }
    int refuse(const char* why) {
        refusal_ = why;
        return kRefused;
    }

    // The container is always MP4, whatever the extension says. This only allocates the muxer;
    // startOutput creates the file.
    int openOutput(const std::filesystem::path& output) {
        AVFormatContext* raw = nullptr;
        const int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", output.c_str());
        if (rc < 0 || !raw) return rc < 0 ? rc : AVERROR(ENOMEM);
        out_.reset(raw);
        return 0;
    }

    static int openDecoder(const AVStream* st, AVCodecHandle& dec) {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return AVERROR_DECODER_NOT_FOUND;
        dec.reset(avcodec_alloc_context3(codec));
        if (!dec) return AVERROR(ENOMEM);
        // The stream's parameters must be in place before the decoder opens, as many codecs need
        // the setup data they carry.
        if (int rc = avcodec_parameters_to_context(dec.get(), st->codecpar); rc < 0) return rc;
        // Tells the decoder what unit the packet timestamps are in.
        dec->pkt_timebase = st->time_base;
        dec->thread_count = 0;  // as many as the machine has
        return avcodec_open2(dec.get(), codec, nullptr);
    }

    int openVideo() {
        AVStream* st = in_->streams[videoIndex_];
        if (int rc = openDecoder(st, vdec_); rc < 0) return rc;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return refuse("the H.264 encoder is missing");
        venc_.reset(avcodec_alloc_context3(codec));
        if (!venc_) return AVERROR(ENOMEM);

        // Never faster than the source: frames are only ever dropped.
        double fps = options_.frameRate;
        // A source at 24 with 30 requested is encoded at 24; a source at 60 with 30 requested is
        // thinned to 30. When the source's rate is unknown, the requested one stands.
        const double sourceRate = av_q2d(av_guess_frame_rate(in_.get(), st, nullptr));
        if (std::isfinite(sourceRate) && sourceRate > 0) fps = std::min(fps, sourceRate);
        if (!std::isfinite(fps) || fps <= 0) return refuse("no frame rate");
        // The bound on the terms is large enough for broadcast rates such as 30000/1001 to come
        // back exactly.
        fps_ = av_d2q(fps, 1001000);
        // The fraction is inverted below for the time base, so a zero in either place would make
        // that unusable.
        if (fps_.num <= 0 || fps_.den <= 0) return refuse("no frame rate");

        venc_->width = size_.width;
        venc_->height = size_.height;
        venc_->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one output slot, which lets onVideoFrame use the slot number directly as
        // timestamp.
        venc_->time_base = av_inv_q(fps_);
        venc_->framerate = fps_;
        venc_->sample_aspect_ratio = AVRational{1, 1};
        venc_->bit_rate = std::clamp(options_.bitRate, kMinVideoBitRate, kMaxVideoBitRate);
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        // These are options of the encoder itself, so they go in through the dictionary that
        // avcodec_open2 reads.
        av_dict_set(&opts, "preset", options_.preset.c_str(), 0);
        // Warnings and errors only: no statistics for every file.
        av_dict_set(&opts, "x264-params", "log=1", 0);
        const int rc = avcodec_open2(venc_.get(), codec, &opts);
        // Entries the encoder did not recognise are still in the dictionary, and it is freed
        // before the result is looked at.
        av_dict_free(&opts);
        if (rc < 0) return rc;

        vout_ = avformat_new_stream(out_.get(), nullptr);
        if (!vout_) return AVERROR(ENOMEM);
        // Copied after the encoder is open, because opening it produces the codec headers that the
        // MP4 stores.
        if (int e = avcodec_parameters_from_context(vout_->codecpar, venc_.get()); e < 0) return e;
        vout_->time_base = venc_->time_base;
        vout_->avg_frame_rate = fps_;
        // The display matrix goes over as it is: the picture stays turned the
        // way the source shows it.
        std::size_t size = 0;
        // 36 bytes are nine 32-bit entries; anything shorter is not a whole matrix. The copy has
        // to be on the stream before the header is written.
        if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size); m && size >= 36) {
            uint8_t* copy = av_stream_new_side_data(vout_, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (!copy) return AVERROR(ENOMEM);
            std::memcpy(copy, m, size);
        }
        // A single picture buffer, already in the encoder's size and format, that each source
        // frame is scaled into.
        scaled_.reset(av_frame_alloc());
        if (!scaled_) return AVERROR(ENOMEM);
        scaled_->format = AV_PIX_FMT_YUV420P;
        scaled_->width = size_.width;
        scaled_->height = size_.height;
        return av_frame_get_buffer(scaled_.get(), 0);
    }

    int openAudio() {
        AVStream* st = in_->streams[audioIndex_];
        if (int rc = openDecoder(st, adec_); rc < 0) return rc;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return AVERROR_ENCODER_NOT_FOUND;
        aenc_.reset(avcodec_alloc_context3(codec));
        if (!aenc_) return AVERROR(ENOMEM);
        // Mono stays mono; anything wider, such as 5.1, is mixed down to stereo by the resampler.
        const int channels = std::clamp(st->codecpar->ch_layout.nb_channels, 1, 2);
        int rate = st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : 44100;
        // The list ends with a zero. The nearest rate wins and a tie keeps the earlier one: with
        // 44100, 48000 and 64000 on offer, a source at 50000 becomes 48000.
        if (codec->supported_samplerates) {
            int best = 0;
            for (const int* r = codec->supported_samplerates; *r; ++r)
                if (!best || std::abs(*r - rate) < std::abs(best - rate)) best = *r;
            rate = best;
        }
        aenc_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        aenc_->sample_rate = rate;
        av_channel_layout_default(&aenc_->ch_layout, channels);
        aenc_->bit_rate = options_.audioBitRate;
        // Audio timestamps therefore count samples, as `audioPts_` does.
        aenc_->time_base = AVRational{1, rate};
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(aenc_.get(), codec, nullptr); rc < 0) return rc;
        aout_ = avformat_new_stream(out_.get(), nullptr);
        if (!aout_) return AVERROR(ENOMEM);
        if (int rc = avcodec_parameters_from_context(aout_->codecpar, aenc_.get()); rc < 0) return rc;
        aout_->time_base = aenc_->time_base;
        // Only a starting capacity: the queue grows by itself when more is written.
        fifo_.reset(av_audio_fifo_alloc(aenc_->sample_fmt, channels, std::max(aenc_->frame_size, 1024)));
        return fifo_ ? 0 : AVERROR(ENOMEM);
    }

    int startOutput(const std::filesystem::path& output) {
        if (int rc = avio_open(&out_->pb, output.c_str(), AVIO_FLAG_WRITE); rc < 0) return rc;
        // Set before the header is tried, so that a failure there still gets the new file removed.
        outputOpened_ = true;
        return avformat_write_header(out_.get(), nullptr);
    }

    // Runs until the source ends, then empties each stage in the order the data flows. Flushing an
    // encoder before its decoder would lose the pictures or samples still on their way.
    int transcode() {
        AVPacketHandle pkt(av_packet_alloc());
        AVFrameHandle frame(av_frame_alloc());
        if (!pkt || !frame) return AVERROR(ENOMEM);
        for (;;) {
            int rc = av_read_frame(in_.get(), pkt.get());
            if (rc == AVERROR_EOF) break;
            if (rc < 0) return rc;
            if (pkt->stream_index == videoIndex_) {
                rc = decode(vdec_.get(), pkt.get(), frame.get(), &Reencoder::onVideoFrame);
            } else if (pkt->stream_index == audioIndex_) {
                rc = decode(adec_.get(), pkt.get(), frame.get(), &Reencoder::onAudioFrame);
            }
            // The packet is reused, so its data is released each round, also for streams that are
            // not wanted and before an error is returned.
            av_packet_unref(pkt.get());
            if (rc < 0) return rc;
        }
        if (int rc = decode(vdec_.get(), nullptr, frame.get(), &Reencoder::onVideoFrame); rc < 0) return rc;
        if (int rc = encode(venc_.get(), vout_, nullptr); rc < 0) return rc;
        // Sound has one more stage to empty: the decoder's last frames go to the resampler and
        // queue, drainAudio(true) clears those, and only then is the encoder flushed.
        if (audioIndex_ >= 0) {
            if (int rc = decode(adec_.get(), nullptr, frame.get(), &Reencoder::onAudioFrame); rc < 0) return rc;
            if (int rc = drainAudio(true); rc < 0) return rc;
            if (int rc = encode(aenc_.get(), aout_, nullptr); rc < 0) return rc;
        }
        return 0;
    }

    // Feeds one packet (nullptr: the end) and hands every frame it gives on.
    // A damaged packet is skipped, as players do.
    int decode(AVCodecContext* dec, const AVPacket* pkt, AVFrame* frame, int (Reencoder::*onFrame)(AVFrame*)) {
        int rc = avcodec_send_packet(dec, pkt);
        if (rc == AVERROR_INVALIDDATA) return 0;
        // EOF here means the decoder was already told to finish; frames it still holds can be
        // collected below.
        if (rc < 0 && rc != AVERROR_EOF) return rc;
        for (;;) {
            rc = avcodec_receive_frame(dec, frame);
            // EAGAIN asks for another packet and EOF says that all frames are out. Neither is an
            // error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc == AVERROR_INVALIDDATA) continue;
            if (rc < 0) return rc;
            rc = (this->*onFrame)(frame);
            av_frame_unref(frame);
            if (rc < 0) return rc;
        }
    }

    // Sends one frame, or nullptr to drain, and writes every packet that is ready. The audio and
    // video encoders share this function; the muxer interleaves their packets by timestamp.
    int encode(AVCodecContext* enc, AVStream* st, const AVFrame* frame) {
        int rc = avcodec_send_frame(enc, frame);
        if (rc < 0) return rc;
        AVPacketHandle pkt(av_packet_alloc());
        if (!pkt) return AVERROR(ENOMEM);
        for (;;) {
            rc = avcodec_receive_packet(enc, pkt.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return rc;
            // The muxer may have changed the stream's time base while writing the header, so
            // encoder ticks are converted before writing.
            av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            if ((rc = av_interleaved_write_frame(out_.get(), pkt.get())) < 0) return rc;
        }
    }

    int onVideoFrame(AVFrame* f) {
        if (f->width <= 0 || f->height <= 0) return 0;
        // The output slot of this frame at the target rate: a frame landing
        // on a slot already taken is dropped.
        const AVStream* st = in_->streams[videoIndex_];
        // A frame without a usable timestamp takes the slot right after the last one.
        std::int64_t slot = lastSlot_ + 1;
        if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
            std::int64_t ts = f->best_effort_timestamp;
            // Many files start at a nonzero time; subtracting it puts the first picture at or near
            // slot 0.
            if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
            const double seconds = ts * av_q2d(st->time_base);
            // From 50 frames a second to 20, the times 0, 0.02, 0.04, 0.06 and 0.08 round to slots
            // 0, 0, 1, 1 and 2, so the second and fourth are dropped. A slower stretch leaves
            // slots empty instead of repeating pictures.
            if (std::isfinite(seconds)) slot = std::llround(seconds * av_q2d(fps_));
        }
        // Keeps the encoder's timestamps strictly rising. The very first picture passes whatever
        // its slot is.
        if (framesWritten_ > 0 && slot <= lastSlot_) return 0;
        // sws_getCachedContext either returns the context it was given or frees it and makes
        // another, so ownership is released to it first to avoid a double free. This also copes
        // with a source that changes size or pixel format midway.
        sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                        size_.width, size_.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr));
        if (!sws_) return refuse("cannot convert the picture");
        // The encoder may still hold the previous picture.
        if (int rc = av_frame_make_writable(scaled_.get()); rc < 0) return rc;
        sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, scaled_->data, scaled_->linesize);
        scaled_->pts = slot;
        lastSlot_ = slot;
        ++framesWritten_;
        return encode(venc_.get(), vout_, scaled_.get());
    }

    int onAudioFrame(AVFrame* f) {
        if (f->nb_samples <= 0) return 0;
        // The resampler is set up from the first decoded frame, since the real sample format is
        // certain only then, and is kept for the rest of the track.
        if (!swr_) {
            AVChannelLayout inLayout;
            if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&f->ch_layout))
                av_channel_layout_default(&inLayout, std::max(f->ch_layout.nb_channels, 1));
            else if (int rc = av_channel_layout_copy(&inLayout, &f->ch_layout); rc < 0)
                return rc;
            SwrContext* raw = nullptr;
            int rc = swr_alloc_set_opts2(&raw, &aenc_->ch_layout, aenc_->sample_fmt, aenc_->sample_rate, &inLayout,
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            // The resampler holds its own copy of the layout, so this one is released before the
            // result is checked.
            av_channel_layout_uninit(&inLayout);
            swr_.reset(raw);
            if (rc < 0) return rc;
            if ((rc = swr_init(swr_.get())) < 0) return rc;
        }
        // extended_data lists every channel plane, while data has room for only eight.
        return convertAudio(const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    }

    // A frame with room for `samples` samples in the audio encoder's format.
    int audioFrame(AVFrameHandle& frame, int samples) {
        // A new frame each time, because the encoder may keep a reference to the last one's
        // buffer.
        frame.reset(av_frame_alloc());
        if (!frame) return AVERROR(ENOMEM);
        frame->format = aenc_->sample_fmt;
        frame->nb_samples = samples;
        frame->sample_rate = aenc_->sample_rate;
        if (int rc = av_channel_layout_copy(&frame->ch_layout, &aenc_->ch_layout); rc < 0) return rc;
        return av_frame_get_buffer(frame.get(), 0);
    }

    // Converts samples into the queue, then encodes whole encoder frames.
    int convertAudio(const uint8_t** data, int samples) {
        // An upper bound that includes samples the resampler still holds: 1024 samples going from
        // 44100 to 48000 Hz need room for at least 1115.
        const int room = swr_get_out_samples(swr_.get(), samples);
        if (room < 0) return room;
        if (room > 0) {
            AVFrameHandle buf;
            if (int rc = audioFrame(buf, room); rc < 0) return rc;
            // Null input with a count of 0 makes the resampler give out what it has been holding
            // back.
            const int got = swr_convert(swr_.get(), buf->extended_data, room, data, samples);
            if (got < 0) return got;
            if (got > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(buf->extended_data), got) < got)
                return AVERROR(ENOMEM);
        }
        return drainAudio(false);
    }

    // At the end the resampler is emptied first. That goes through convertAudio, which calls back
    // here with false, so the recursion stops after one level.
    int drainAudio(bool end) {
        if (end && swr_) {
            if (int rc = convertAudio(nullptr, 0); rc < 0) return rc;
        }
        const int frameSize = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;
        // With 2500 samples queued and frames of 1024, two frames are encoded and 452 stay behind;
        // only the final call sends those as a short last frame.
        while (av_audio_fifo_size(fifo_.get()) >= frameSize || (end && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
            AVFrameHandle frame;
            if (int rc = audioFrame(frame, n); rc < 0) return rc;
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), n) < n)
                return AVERROR(EIO);
            // Timestamps are counted from the samples sent, starting at 0, and not taken from the
            // source.
            frame->pts = audioPts_;
            audioPts_ += n;
            if (int rc = encode(aenc_.get(), aout_, frame.get()); rc < 0) return rc;
        }
        return 0;
    }

    // Told apart from FFmpeg's error codes by being the lowest int, yet still negative, so that
    // the usual rc < 0 checks stop on it.
    static constexpr int kRefused = std::numeric_limits<int>::min();

    // A reference, not a copy: the caller's options must outlive this object.
    const ReencodeOptions& options_;
    const EvenSize size_;
    const char* refusal_ = "";
    AVInputHandle in_;
    AVOutputHandle out_;
    int videoIndex_ = -1, audioIndex_ = -1;
    AVCodecHandle vdec_, venc_, adec_, aenc_;
    // Both streams are owned by `out_` and must not be freed separately.
    AVStream* vout_ = nullptr;
    AVStream* aout_ = nullptr;
    AVRational fps_{30, 1};
    SwsHandle sws_;
    SwrHandle swr_;
    AudioFifoHandle fifo_;
    AVFrameHandle scaled_;
    // Starts at -1 so that a first frame without a timestamp lands on slot 0.
    std::int64_t lastSlot_ = -1;
    std::int64_t framesWritten_ = 0;
    std::int64_t audioPts_ = 0;
    bool outputOpened_ = false;
};

}  // namespace

// A width of 1279.7 becomes 1278 and a width of 1 becomes 2; even sizes are needed because 4:2:0
// chroma has half the width and height. An unusable or too large size gives the default EvenSize,
// which reencodeVideo recognises by its zero width.
EvenSize evenTargetSize(double width, double height, std::uint64_t pixelCap) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
    // Rounded down to even, at least 2; far past any cap before int overflow.
    auto even = [](double v) { return v >= 1e9 ? 1'000'000'000 : std::max(2, static_cast<int>(v) & ~1); };
    const EvenSize size{even(width), even(height)};
    // Multiplied in 64 bits: even two sides at the 1,000,000,000 limit give 10^18, which fits.
    if (static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) > pixelCap) return {};
    return size;
}

ReencodeResult reencodeVideo(const std::filesystem::path& source, const std::filesystem::path& output,
                             const ReencodeOptions& options) {
    ReencodeResult result;
    // The size and rate are checked before any file is opened, so refused options leave both paths
    // untouched.
    const EvenSize size = evenTargetSize(options.width, options.height, options.pixelCap);
    if (size.width == 0) {
        result.error = {-1, "target size refused"};
        return result;
    }
    if (!std::isfinite(options.frameRate) || options.frameRate <= 0) {
        result.error = {-1, "frame rate refused"};
        return result;
    }
    bool opened = false;
    {
        Reencoder job(options, size);
        result.error = job.run(source, output);
        // Read while the job still exists; the flag is needed after its destruction.
        opened = job.outputOpened();
    }  // the output file is closed here
    result.ok = result.error.code == 0;
    // The file is removed only if this job opened it for writing. After an earlier failure, such
    // as a source without video, whatever was at the output path stays.
    if (!result.ok && opened) {
        std::error_code ec;
        std::filesystem::remove(output, ec);
    }
    return result;
}

}  // namespace platform::media
