#pragma once
// Owned FFmpeg contexts: each handle frees its object with the library's own
// release call when it goes, on every return path.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {

// A demuxer opened with avformat_open_input.
struct AVInputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// A muxer from avformat_alloc_output_context2; its file is closed too when
// the muxer opened one.
struct AVOutputCloser {
    void operator()(AVFormatContext* c) const {
        if (!c) return;
        if (c->pb && c->oformat && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct AVCodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AVFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AVPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsContextFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrContextFree {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

using AVInputHandle = std::unique_ptr<AVFormatContext, AVInputCloser>;
using AVOutputHandle = std::unique_ptr<AVFormatContext, AVOutputCloser>;
using AVCodecHandle = std::unique_ptr<AVCodecContext, AVCodecContextFree>;
using AVFrameHandle = std::unique_ptr<AVFrame, AVFrameFree>;
using AVPacketHandle = std::unique_ptr<AVPacket, AVPacketFree>;
using SwsHandle = std::unique_ptr<SwsContext, SwsContextFree>;
using SwrHandle = std::unique_ptr<SwrContext, SwrContextFree>;

}  // namespace platform
