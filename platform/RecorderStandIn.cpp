/*
 * Simulates a microphone and an audio recorder that writes real files in step with the main loop's
 * clock. Registration puts the recorder class and its class methods into the object runtime.
 * createWithUrl checks the settings and fixes what will be heard, start opens the file, a timer
 * then keeps turning elapsed milliseconds into a frame target, and stop brings out the last
 * samples and completes the file. Timing state stays with the main thread, while file and sample
 * work runs on a serial queue that start creates. An object makes one recording: after stop it
 * does not start again.
 */
#include "platform/RecorderStandIn.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AVHandle.hpp"
#include "platform/AsciiText.hpp"
#include "platform/AudioPlayback.hpp"
#include "platform/ByteOrder.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Numbers.hpp"
#include "platform/Media.hpp"
#include "platform/MediaInput.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/RecordProtocol.hpp"
#include "platform/ScopedFile.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace platform::recorder {

// ---- the microphone

struct Microphone::State {
    mutable std::mutex mutex;
    Permission permission = Permission::Granted;
    bool grant = true;
    double toneHz = 440;
    std::optional<std::filesystem::path> file;
};

Microphone& Microphone::shared() {
    static Microphone m;
    return m;
}
Microphone::State& Microphone::state() const {
    static State s;
    return s;
}
void Microphone::setPermission(Permission permission, bool grantOnRequest) {
    std::lock_guard lock(state().mutex);
    state().permission = permission;
    state().grant = grantOnRequest;
}
Permission Microphone::permission() const {
    std::lock_guard lock(state().mutex);
    return state().permission;
}
bool Microphone::grantOnRequest() const {
    std::lock_guard lock(state().mutex);
    return state().grant;
}
void Microphone::setPermissionAfterRequest(bool granted) {
    std::lock_guard lock(state().mutex);
    state().permission = granted ? Permission::Granted : Permission::Denied;
}
void Microphone::hearTone(double hz) {
    std::lock_guard lock(state().mutex);
    state().toneHz = hz;
    // Writer::sample prefers a file to the tone, so a file left set would keep the tone from being
    // heard.
    state().file.reset();
}
void Microphone::hearFile(const std::filesystem::path& file) {
    std::lock_guard lock(state().mutex);
    state().file = file;
}
double Microphone::toneHz() const {
    std::lock_guard lock(state().mutex);
    return state().toneHz;
}
std::optional<std::filesystem::path> Microphone::file() const {
    std::lock_guard lock(state().mutex);
    return state().file;
}
void Microphone::reset() {
    std::lock_guard lock(state().mutex);
    state().permission = Permission::Granted;
    state().grant = true;
    state().toneHz = 440;
    state().file.reset();
}

namespace {

const char* statusText(Permission p) {
    switch (p) {
    case Permission::Granted: return "authorized";
    case Permission::Denied: return "denied";
    case Permission::NotDetermined: return "notDetermined";
    }
    return "notDetermined";
}

// At most this much of a heard file is kept (it loops).
constexpr double kMaxHeardSeconds = 60;

// The file decoded to interleaved 16-bit samples at the given rate and
// channel count; empty when it cannot be read.
std::vector<std::int16_t> decodeHeardFile(const std::filesystem::path& file, int rate, int channels) {
    std::vector<std::int16_t> out;
    AVInputHandle in;
    if (media::openMediaInput(file, in) < 0) return out;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return out;
    AVCodecHandle dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), in->streams[stream]->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0)
        return out;
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, channels);
    SwrHandle swr;
    AVFrameHandle frame(av_frame_alloc());
    AVPacketHandle pkt(av_packet_alloc());
    const std::size_t cap = static_cast<std::size_t>(kMaxHeardSeconds * rate) * channels;
    std::vector<std::int16_t> chunk;
    // Resamples one frame and appends it to out; a null frame drains what the resampler still
    // holds. Returns false on an error or when the cap is reached, which ends the reading.
    auto convert = [&](const AVFrame* f) {
        if (!swr) {
            SwrContext* raw = nullptr;
            AVChannelLayout inLayout{};
            if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels < 1)
                av_channel_layout_default(&inLayout, std::max(f->ch_layout.nb_channels, 1));
            else
                av_channel_layout_copy(&inLayout, &f->ch_layout);
            const int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout,
                                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            swr.reset(raw);
            if (rc < 0 || !swr || swr_init(swr.get()) < 0) return false;
        }
        const int room = swr_get_out_samples(swr.get(), f ? f->nb_samples : 0);
        if (room < 0) return false;
        // The extra frame keeps the buffer non-empty when room is 0, so swr_convert gets an output
        // pointer.
        chunk.resize(static_cast<std::size_t>(room + 1) * channels);
        std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(chunk.data())};
        const int got = swr_convert(swr.get(), planes, room + 1, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                                    f ? f->nb_samples : 0);
        if (got < 0) return false;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got) * channels);
        return out.size() < cap;
    };
    bool going = true;
    while (going && av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == stream && avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            while (going && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
                going = convert(frame.get());
                av_frame_unref(frame.get());
            }
        av_packet_unref(pkt.get());
    }
    if (swr) {
        const AVFrame* none = nullptr;
        if (going) convert(none);
    }
    av_channel_layout_uninit(&outLayout);
    if (out.size() > cap) out.resize(cap);
    return out;
}

enum class Kind { Wav, Caf, Aac };

// The file being written; used on the recorder's queue only.
struct Writer {
    Kind kind = Kind::Wav;
    std::filesystem::path path;
    int rate = 8000;
    int channels = 1;
    ScopedFile file;
    // Also the position in the sound that sample() works from, so recording after a pause goes on
    // where it left off.
    std::int64_t written = 0;  // frames
    double toneHz = 440;
    std::optional<std::filesystem::path> heardFile;
    // Set even when nothing could be decoded, so an unreadable file is tried once and then heard
    // as silence.
    bool heardDecoded = false;
    std::vector<std::int16_t> heard;
    // AAC is encoded as it is recorded, from the first samples on (the file
    // stays empty until then); its container is completed at stop.
    std::unique_ptr<media::AudioFileWriter> aac;
    std::vector<double> aacChunk;
    bool aacFailed = false;

    // Builds the header for a given number of data bytes. open writes it with a placeholder and
    // finish writes it again over the same place, so its length must not depend on dataBytes.
    std::vector<unsigned char> header(std::int64_t dataBytes) const {
        if (kind == Kind::Wav) {
            std::vector<unsigned char> h(44);
            std::memcpy(&h[0], "RIFF", 4);
            // The RIFF size leaves out its own first 8 bytes: 44 - 8 is 36, so 16000 data bytes
            // give 16036.
            putLittleEndian(&h[4], static_cast<std::uint32_t>(36 + dataBytes), 4);
            std::memcpy(&h[8], "WAVEfmt ", 8);
            putLittleEndian(&h[16], 16, 4);
            putLittleEndian(&h[20], 1, 2);
            putLittleEndian(&h[22], static_cast<std::uint64_t>(channels), 2);
            putLittleEndian(&h[24], static_cast<std::uint64_t>(rate), 4);
            putLittleEndian(&h[28], static_cast<std::uint64_t>(rate) * channels * 2, 4);
            putLittleEndian(&h[32], static_cast<std::uint64_t>(channels) * 2, 2);
            putLittleEndian(&h[34], 16, 2);
            std::memcpy(&h[36], "data", 4);
            putLittleEndian(&h[40], static_cast<std::uint32_t>(dataBytes), 4);
            return h;
        }
        // CAF: file header, description, free padding, then the data chunk
        // whose samples start at kCafHeaderBytes.
        std::vector<unsigned char> h(kCafHeaderBytes);
        std::memcpy(&h[0], "caff", 4);
        putBigEndian(&h[4], 1, 2);
        std::memcpy(&h[8], "desc", 4);
        putBigEndian(&h[12], 32, 8);
        double r = rate;
        std::uint64_t bits;
        std::memcpy(&bits, &r, 8);
        putBigEndian(&h[20], bits, 8);
        std::memcpy(&h[28], "lpcm", 4);
        putBigEndian(&h[32], 2, 4);  // little-endian integers
        putBigEndian(&h[36], static_cast<std::uint64_t>(channels) * 2, 4);
        putBigEndian(&h[40], 1, 4);
        putBigEndian(&h[44], static_cast<std::uint64_t>(channels), 4);
        putBigEndian(&h[48], 16, 4);
        // The data chunk opens with 12 bytes of type and size and a 4-byte edit count, so it sits
        // at 4080 for samples to begin at 4096.
        const std::size_t dataAt = kCafHeaderBytes - 16;
        std::memcpy(&h[52], "free", 4);
        putBigEndian(&h[56], dataAt - 64, 8);
        std::memcpy(&h[dataAt], "data", 4);
        // The size includes the 4-byte edit count, which stays zero. All bits set is -1, the CAF
        // mark for a data size not yet known.
        putBigEndian(&h[dataAt + 4], dataBytes < 0 ? ~0ull : static_cast<std::uint64_t>(dataBytes) + 4, 8);
        return h;
    }

    bool open() {
        file = openScopedFile(path, "wb");
        if (!file) return false;
        // For AAC this only shows that the path can be written and leaves an empty file; startAac
        // opens the path again when the first samples come.
        if (kind == Kind::Aac) {
            file.reset();
            return true;
        }
        const auto h = header(kind == Kind::Caf ? -1 : 0);
        return std::fwrite(h.data(), 1, h.size(), file.get()) == h.size() && std::fflush(file.get()) == 0;
    }

    std::int16_t sample(std::int64_t frame, int channel) {
        // Decoding waits for the first sample, so the cost falls on the queue and not on the
        // caller of start.
        if (heardFile && !heardDecoded) {
            heard = decodeHeardFile(*heardFile, rate, channels);
            heardDecoded = true;
        }
        if (heardFile) {
            if (heard.empty()) return 0;
            const std::size_t frames = heard.size() / static_cast<std::size_t>(channels);
            // The sound loops: with 100 heard frames, frame 250 reads frame 50.
            return heard[static_cast<std::size_t>(frame % static_cast<std::int64_t>(frames)) * channels + channel];
        }
        // The peak is about 9830, three tenths of full scale. The phase follows from the absolute
        // frame number, so the tone runs on smoothly across chunks.
        return static_cast<std::int16_t>(0.3 * 32767 * std::sin(2 * M_PI * toneHz * double(frame) / rate));
    }

    void startAac() {
        media::AudioClipOptions o;
        o.sampleRate = rate;
        o.channels = channels;
        o.codec = "aac";
        aac = std::make_unique<media::AudioFileWriter>();
        if (!aac->open(path, o)) {
            aac.reset();
            aacFailed = true;
        }
    }

    // Writes until written reaches target. The target is a total since the start and not an amount
    // to add, so one that has been reached adds nothing. From 0 to 5000, frames go out as 4096 and
    // 904.
    void produceTo(std::int64_t target) {
        std::vector<unsigned char> bytes;
        while (written < target) {
            const std::int64_t n = std::min<std::int64_t>(target - written, 4096);
            if (kind == Kind::Aac) {
                if (!aac && !aacFailed) startAac();
                aacChunk.resize(static_cast<std::size_t>(n) * channels);
                std::size_t at = 0;
                for (std::int64_t i = 0; i < n; ++i)
                    for (int ch = 0; ch < channels; ++ch) aacChunk[at++] = sample(written + i, ch) / 32768.0;
                if (aac && !aac->write(aacChunk.data(), static_cast<std::size_t>(n))) {
                    aac.reset();  // removes the partial file
                    aacFailed = true;
                }
                // Has to advance even when the encoder failed, or the loop would not end.
                written += n;
                continue;
            }
            bytes.resize(static_cast<std::size_t>(n) * channels * 2);
            std::size_t at = 0;
            for (std::int64_t i = 0; i < n; ++i)
                for (int ch = 0; ch < channels; ++ch) {
                    putLittleEndian(&bytes[at], static_cast<std::uint16_t>(sample(written + i, ch)), 2);
                    at += 2;
                }
            if (file) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
            written += n;
        }
        if (file) std::fflush(file.get());
    }

    void finish() {
        const std::int64_t dataBytes = written * channels * 2;
        if (kind == Kind::Aac) {
            if (aac) aac->finish();
            aac.reset();
            aacChunk = {};
            return;
        }
        if (!file) return;
        const auto h = header(dataBytes);
        if (std::fseek(file.get(), 0, SEEK_SET) == 0) std::fwrite(h.data(), 1, h.size(), file.get());
        file.reset();
    }
};

// Cuts only the prefix, so the third slash of a file URL stays as the root of the path; text
// without the scheme comes back as it is.
std::string pathFromUrl(const std::string& url) {
    static const std::string scheme = "file://";
    if (url.rfind(scheme, 0) != 0) return url;
    return url.substr(scheme.size());
}

std::string lowerExtension(const std::filesystem::path& p) {
    return asciiLower(p.extension().string());
}

// Blocks sent to the queue hold a shared pointer to the Writer and not to this object, so the
// Writer lasts until the last block has run.
class PGRecordStandIn : public Object, public QVKivRecordProtocol {
public:
    ~PGRecordStandIn() override {
        // The timer callback holds this, so it is cancelled before the object goes.
        if (timer_) MainLoop::shared().cancel(timer_);
        if (writer_ && queue_) {
            auto w = writer_;
            // Waits for the blocks queued earlier and completes the file of a recording that was
            // never stopped.
            queue_->sync([w] { w->finish(); });
        }
    }

    std::string getAuthorizationStatus() override { return statusText(Microphone::shared().permission()); }

    void requestPermission(std::function<void(bool)> done) override {
        auto& mic = Microphone::shared();
        bool granted = mic.permission() == Permission::Granted;
        if (mic.permission() == Permission::NotDetermined) {
            // The scripted answer becomes the status before done is posted, so the callback
            // already sees it and a later request gets the same answer.
            granted = mic.grantOnRequest();
            mic.setPermissionAfterRequest(granted);
        }
        postToMain([done = std::move(done), granted] {
            if (done) done(granted);
        });
    }

    // Only checks and stores; the file is touched in start, so a path that cannot be written shows
    // there. A key that is missing or has another type leaves the default: 44100 Hz, one channel,
    // format by extension.
    bool createWithUrl(const std::string& url, const nlohmann::json& settings, Error* error) override {
        auto refuse = [error] {
            if (error) *error = {1, "Parameter error"};
            return false;
        };
        if (writer_) return refuse();
        const std::string path = pathFromUrl(url);
        if (path.empty()) return refuse();
        double rate = 44100;
        int channels = 1;
        std::string formatId;
        if (settings.is_object()) {
            if (auto it = settings.find(kRecordSampleRateKey); it != settings.end() && it->is_number())
                rate = it->get<double>();
            // A plain narrowing cast would turn 4294967297 into 1 and let it through the check
            // below.
            if (auto it = settings.find(kRecordChannelsKey); it != settings.end() && it->is_number_integer())
                channels = saturatingCast<int>(it->get<std::int64_t>());
            if (auto it = settings.find(kRecordFormatIdKey); it != settings.end() && it->is_string())
                formatId = it->get<std::string>();
        }
        // NaN fails both range comparisons, so it needs the isfinite test to be refused.
        if (!std::isfinite(rate) || rate < 8000 || rate > 48000 || (channels != 1 && channels != 2)) return refuse();
        auto w = std::make_shared<Writer>();
        w->path = std::filesystem::path(path);
        w->rate = static_cast<int>(rate);
        w->channels = channels;
        const std::string ext = lowerExtension(w->path);
        // AAC is tested first: the id "aac " wins over a .caf name, and an .m4a name gives AAC
        // even with the id "lpcm".
        if (formatId == "aac " || ext == ".aac" || ext == ".m4a") w->kind = Kind::Aac;
        else if (ext == ".caf") w->kind = Kind::Caf;
        else w->kind = Kind::Wav;
        // Copied now, so hearTone or hearFile called later does not change this recording.
        w->toneHz = Microphone::shared().toneHz();
        w->heardFile = Microphone::shared().file();
        writer_ = std::move(w);
        return true;
    }

    bool prepareToStart() override { return writer_ != nullptr && !stopped_; }

    bool start() override {
        QV_ASSERT_MAIN_THREAD();
        if (!writer_ || stopped_) return false;
        if (recording_) return true;
        // The first start makes the queue and opens the file; after a pause both are reused.
        if (!queue_) {
            queue_ = std::make_unique<SerialQueue>("record.standin");
            auto w = writer_;
            bool opened = false;
            // sync is needed here: the block writes to the local opened, and the result decides
            // what start returns.
            queue_->sync([w, &opened] { opened = w->open(); });
            if (!opened) {
                writer_.reset();
                return false;
            }
        }
        recording_ = true;
        resumedAt_ = MainLoop::shared().now();
        timer_ = MainLoop::shared().every(kPumpMs, [this] { pump(); });
        return true;
    }

    void pause() override {
        QV_ASSERT_MAIN_THREAD();
        if (!recording_) return;
        // Must come before the next lines: pump does nothing once recording_ is false, and would
        // count this stretch twice once recordedMs_ includes it.
        pump();
        // Sums the running stretches only: 300 ms, a pause of any length and 200 ms give 500.
        recordedMs_ += MainLoop::shared().now() - resumedAt_;
        recording_ = false;
        MainLoop::shared().cancel(timer_);
        timer_ = 0;
    }

    void stop() override {
        QV_ASSERT_MAIN_THREAD();
        if (stopped_) return;
        // Hands over the last samples if recording still runs, so that finish is queued behind
        // them.
        pause();
        stopped_ = true;
        if (writer_ && queue_) {
            auto w = writer_;
            queue_->sync([w] { w->finish(); });
        }
        writer_.reset();
    }

    bool isRecording() const override { return recording_; }

private:
    static constexpr std::int64_t kPumpMs = 50;

    // Hands the samples the clock has reached to the queue.
    void pump() {
        if (!recording_ || !writer_) return;
        const std::int64_t ms = recordedMs_ + MainLoop::shared().now() - resumedAt_;
        // Works from the total time, so rounding does not add up over ticks: at 11025 Hz, 50 ms
        // give 551 frames and 100 ms give 1102.
        const std::int64_t target = ms * writer_->rate / 1000;
        auto w = writer_;
        queue_->async([w, target] { w->produceTo(target); });
    }

    std::shared_ptr<Writer> writer_;
    std::unique_ptr<SerialQueue> queue_;
    TimerId timer_ = 0;
    bool recording_ = false;
    bool stopped_ = false;
    std::int64_t resumedAt_ = 0;
    std::int64_t recordedMs_ = 0;
};

// The runtime reaches these functions through untyped pointers, so their parameters must match the
// type strings given in registerRecordStandIn; the first two are the receiver and the selector.
const char* authorizationStatusForRecord(Object*, const char*) {
    return statusText(Microphone::shared().permission());
}

bool setCategory(Object*, const char*, long long category, void*) {
    if (category != 1) return false;
    audio::AudioSession::shared().setCategory("playAndRecord");
    return true;
}

bool setCategoryWithOptions(Object*, const char*, long long category, long long /*options*/, void*) {
    return setCategory(nullptr, nullptr, category, nullptr);
}

}  // namespace

void registerRecordStandIn() {
    auto& rt = ObjectRuntime::shared();
    rt.registerProtocol(kRecordProtocol);
    ClassInfo* cls = rt.registerClassOf<PGRecordStandIn>("PGRecord");
    if (!cls) return;
    rt.addProtocol(cls, kRecordProtocol);
    rt.addMethod(cls, "authorizationStatusForRecord", "*@:", reinterpret_cast<void*>(&authorizationStatusForRecord),
                 true);
    rt.addMethod(cls, "setCategory:withError:", "B@:q^@", reinterpret_cast<void*>(&setCategory), true);
    rt.addMethod(cls, "setCategory:withOptions:withError:", "B@:qq^@",
                 reinterpret_cast<void*>(&setCategoryWithOptions), true);
}

}  // namespace platform::recorder
