#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/BackgroundReply.hpp"
#include "host/H5PUIUserTip.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVLocalizable.hpp"
#include "platform/AsciiText.hpp"
#include "platform/AudioPlayback.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/RecordProtocol.hpp"
#include "plugins/files_media/PGAudio.hpp"
#include "plugins/files_media/PGMp3Worker.hpp"
#include "plugins/files_media/VoiceConverter.hpp"

// The recorder half of the audio plugin: page options become an engine
// recording ("PGRecord", an optional module of the package), WAV recordings
// become AMR after the stop, and PCM recordings are encoded to MP3 while
// they are being made.

namespace PH = PGPluginParamHelper;

namespace {

// The help page is the project's own README section on the optional modules.
constexpr const char* kRecordHelpURL = "README.md#optional-modules";

// How often a running MP3 recording is encoded, in virtual milliseconds.
constexpr std::int64_t kMp3StepMs = 50;

// A recording's id (argument 1): a string, or an integer as its text. Unlike
// a player's id, any other value (a fraction included) is the empty id.
std::string recordingId(const nlohmann::json& args) {
    const nlohmann::json* v = PH::at(args, 0);
    if (v && v->is_number_integer()) return v->dump();
    return PH::getString(args, 0).value_or("");
}

// "samplerate": a number, or a text that is wholly a finite number; 8000
// otherwise.
double sampleRateOf(const nlohmann::json& options) {
    if (auto v = PH::getNumberFromDict(options, "samplerate")) return *v;
    if (auto text = PH::getStringFromDict(options, "samplerate")) {
        char* end = nullptr;
        const double v = std::strtod(text->c_str(), &end);
        if (!text->empty() && end && *end == '\0' && std::isfinite(v)) return v;
    }
    return 8000;
}

void setPlaybackCategory() { platform::audio::AudioSession::shared().setCategory("playback"); }

// A new empty file beside `finalPath` that no other recording uses:
// "<folder>/.<final name>.rec<n>.<ext>". Each recording works in its own
// files, so one that is still finishing never touches the next one's.
std::string scratchBeside(const std::string& finalPath, const std::string& ext) {
    const std::filesystem::path final(finalPath);
    return PTPathUtil::uniqueFileNameWithPrefix("." + final.filename().string() + ".rec", ext,
                                                final.parent_path().string(), true);
}

void removeFiles(std::initializer_list<const std::string*> paths) {
    std::error_code ec;
    for (const std::string* p : paths)
        if (!p->empty()) std::filesystem::remove(*p, ec);
}

}  // namespace

struct PGAudio::RecordEntry {
    std::string format;  // "wav", "aac", "amr" or "mp3"
    platform::Id object;
    std::shared_ptr<platform::QVKivRecordProtocol> recorder;
    std::string callbackId;  // of the record call
    std::string finalPath;
    std::string recordPath;
    // The converted file ("amr", "mp3") before it is renamed to the final path.
    std::string convertPath;
    bool toAmr = false;
    std::string id;
    double sampleRate = 8000;
    int channels = 1;
    // Set by the first stop: later stops (and reuses of the id) leave it
    // to finish.
    bool stopping = false;
    // Set when the plugin closes: an answer still to come is not sent.
    bool closed = false;
    // An MP3 recording's encoding: steps on its own queue as the clock
    // moves (the timer), the last one once the recording stopped.
    std::shared_ptr<Mp3Encoding> mp3;
    std::shared_ptr<platform::SerialQueue> mp3Queue;
    platform::TimerId mp3Timer = 0;

    // Ends the MP3 encoding's steps and queues its last one, whose result
    // `reply` takes on the main queue (none: nothing to answer).
    void endMp3(std::function<void(bool)> reply) {
        platform::MainLoop::shared().cancel(mp3Timer);
        mp3Timer = 0;
        mp3Queue->async([encoding = mp3, reply = std::move(reply)]() mutable {
            const bool ok = encoding->finish();
            if (reply) platform::postToMain([reply = std::move(reply), ok] { reply(ok); });
        });
    }
    // A refused recording: its encoding ends keeping nothing.
    void discardMp3() {
        platform::MainLoop::shared().cancel(mp3Timer);
        mp3Timer = 0;
        mp3Queue->async([encoding = mp3] { encoding->discard(); });
    }
};

std::vector<std::string> PGAudio::recordingCallbackIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m_pRecorderDic)
        if (entry && !entry->callbackId.empty()) ids.push_back(entry->callbackId);
    return ids;
}

void PGAudio::Recorder_record(const nlohmann::json& args) {
    QV_ASSERT_MAIN_THREAD();
    const std::string id = recordingId(args);
    const std::string cb = PH::getString(args, 1).value_or("");
    const nlohmann::json options = PH::getObject(args, 2).value_or(nlohmann::json::object());

    auto& rt = platform::ObjectRuntime::shared();
    const platform::ClassInfo* cls = rt.classFromString("PGRecord");
    std::shared_ptr<platform::QVKivRecordProtocol> recorder;
    platform::Id object;
    if (cls && rt.conformsTo(cls, platform::kRecordProtocol)) {
        object = cls->createInstance();
        recorder = std::dynamic_pointer_cast<platform::QVKivRecordProtocol>(object);
    }
    if (!recorder) {
        H5PUIUserTip::showFeatureNotFound("record");
        std::string text = QVLocalizable::devLocalizedStringForKey("%@ module is not added when packaging, please refer to %@");
        text.replace(text.find("%@"), 2, "record");
        text.replace(text.find("%@"), 2, kRecordHelpURL);
        toErrorCallback(cb, 1, text);
        return;
    }

    const std::string status = recorder->getAuthorizationStatus();
    if (status == "denied") {
        toErrorCallback(cb, 2, QVLocalizable::devLocalizedStringForKey("unauthorized"));
        return;
    }

    auto entry = std::make_shared<RecordEntry>();
    entry->id = id;
    entry->callbackId = cb;
    entry->object = object;
    entry->recorder = recorder;
    entry->sampleRate = sampleRateOf(options);
    entry->channels = PH::getStringFromDict(options, "channels") == "stereo" ? 2 : 1;
    const std::string format = platform::asciiLower(PH::getStringFromDict(options, "format").value_or(""));
    entry->format = format == "aac" || format == "amr" || format == "mp3" ? format : "wav";
    const std::string filename = PH::getStringFromDict(options, "filename").value_or("_doc/");

    auto app = appContext();
    // A filename ending in "/" names a folder (made when missing) that gets
    // a generated name.
    entry->finalPath = PTPathUtil::absolutePathResolved(filename, PTPathUtil::absolutePath(filename, app),
                                                        PTPathUtil::runtimeDownloadPath(), "", "Recorder_",
                                                        entry->format);
    if (entry->finalPath.empty() || !PTPathUtil::allowsWritePath(entry->finalPath, app)) {
        toErrorCallback(cb, 1, QVLocalizable::devLocalizedStringForKey("Parameter error"));
        return;
    }
    PTPathUtil::ensureDirExist(std::filesystem::path(entry->finalPath).parent_path().string());

    nlohmann::json settings{{platform::kRecordSampleRateKey, entry->sampleRate},
                            {platform::kRecordChannelsKey, entry->channels}};
    entry->recordPath = entry->finalPath;
    if (entry->format == "aac") {
        settings[platform::kRecordFormatIdKey] = "aac ";
        settings[platform::kRecordQualityKey] = 96;
    } else if (entry->format == "amr" || entry->format == "mp3") {
        entry->recordPath = scratchBeside(entry->finalPath, entry->format == "amr" ? "wav" : "caf");
        entry->convertPath = scratchBeside(entry->finalPath, entry->format);
        entry->toAmr = entry->format == "amr";
        settings[platform::kRecordFormatIdKey] = "lpcm";
        settings[platform::kRecordBitDepthKey] = 16;
        settings[platform::kRecordBigEndianKey] = false;
        settings[platform::kRecordFloatKey] = false;
    }

    // A new recording under a running one's id ends that one first, as a
    // stop would.
    if (m_pRecorderDic.count(id)) Recorder_stop(nlohmann::json::array({id}));

    auto& session = platform::audio::AudioSession::shared();
    session.setActive(false);
    if (const auto* m = rt.findMethod(cls, "setCategory:withOptions:withError:", true); m && m->imp)
        reinterpret_cast<bool (*)(platform::Object*, const char*, long long, long long, void*)>(m->imp)(
            nullptr, "setCategory:withOptions:withError:", 1, 4, nullptr);
    session.setActive(true);

    platform::QVKivRecordProtocol::Error error;
    if (!recorder->createWithUrl("file://" + entry->recordPath, settings, &error) || !recorder->prepareToStart() ||
        !recorder->start()) {
        recorder->stop();
        if (entry->recordPath != entry->finalPath) removeFiles({&entry->recordPath, &entry->convertPath});
        toErrorCallback(cb, 1, QVLocalizable::devLocalizedStringForKey("Parameter error"));
        return;
    }
    m_pRecorderDic[id] = entry;

    if (status == "notDetermined") {
        std::weak_ptr<PGAudio> weak = weakSelf<PGAudio>();
        std::weak_ptr<RecordEntry> weakEntry = entry;
        recorder->requestPermission([weak, weakEntry](bool granted) {
            auto self = weak.lock();
            auto e = weakEntry.lock();
            if (granted || !self || !e) return;
            auto it = self->m_pRecorderDic.find(e->id);
            if (it == self->m_pRecorderDic.end() || it->second != e || e->stopping) return;
            // Refused: the recording ends unanswered but for the refusal,
            // and what it captured meanwhile is not kept.
            e->stopping = true;
            e->recorder->stop();
            if (e->mp3) e->discardMp3();
            self->m_pRecorderDic.erase(it);
            if (!e->mp3) removeFiles({&e->recordPath, &e->convertPath});
            self->toErrorCallback(e->callbackId, 2, QVLocalizable::devLocalizedStringForKey("unauthorized"));
        });
    }

    if (entry->format == "mp3") {
        entry->mp3 = std::make_shared<Mp3Encoding>(Mp3Job{entry->recordPath, entry->finalPath,
                                                          static_cast<int>(entry->sampleRate), entry->channels,
                                                          entry->convertPath});
        entry->mp3Queue = std::make_shared<platform::SerialQueue>("audio.record.mp3");
        // The recording grows with the clock, and so does its encoding: a
        // running recording is never work left in flight.
        entry->mp3Timer = platform::MainLoop::shared().every(
            kMp3StepMs, [encoding = entry->mp3, queue = entry->mp3Queue] {
                queue->async([encoding] { encoding->step(); });
            });
    }
}

void PGAudio::Recorder_pause(const nlohmann::json& args) {
    QV_ASSERT_MAIN_THREAD();
    auto it = m_pRecorderDic.find(recordingId(args));
    if (it != m_pRecorderDic.end() && !it->second->stopping) it->second->recorder->pause();
}

void PGAudio::Recorder_stop(const nlohmann::json& args) {
    QV_ASSERT_MAIN_THREAD();
    if (!PH::at(args, 0)) return;
    const std::string id = recordingId(args);
    auto it = m_pRecorderDic.find(id);
    if (it == m_pRecorderDic.end() || it->second->stopping) {
        setPlaybackCategory();
        return;
    }
    auto entry = it->second;
    entry->stopping = true;
    entry->recorder->stop();

    auto app = appContext();
    const std::string scriptPath = PTPathUtil::relativePath(entry->finalPath, app);
    // Answers the record call and drops the entry (unless the id was reused).
    auto finish = [entry, scriptPath](PGAudio& self, bool ok) {
        if (ok) self.toSucessCallback(entry->callbackId, scriptPath);
        else self.toErrorCallback(entry->callbackId, -1);
        auto at = self.m_pRecorderDic.find(entry->id);
        if (at != self.m_pRecorderDic.end() && at->second == entry) self.m_pRecorderDic.erase(at);
    };

    if (entry->toAmr) {
        host::runThenReply(
            weakSelf<PGAudio>(),
            [wav = entry->recordPath, converted = entry->convertPath, amr = entry->finalPath] {
                bool ok = VoiceConverter::wavToAmr(wav, converted);
                std::error_code ec;
                if (ok) std::filesystem::rename(converted, amr, ec);
                ok = ok && !ec;
                removeFiles({&wav});
                if (!ok) removeFiles({&converted});
                return ok;
            },
            [finish](PGAudio& self, bool ok) { finish(self, ok); });
    } else if (entry->mp3) {
        // The engine has stopped, so the recording's file is complete.
        entry->endMp3([weak = weakSelf<PGAudio>(), finish, entry](bool ok) {
            auto self = weak.lock();
            if (self && !entry->closed) finish(*self, ok);
        });
    } else {
        finish(*this, std::filesystem::exists(entry->finalPath));
    }
    setPlaybackCategory();
}

void PGAudio::closeRecorder() {
    for (auto& [id, entry] : m_pRecorderDic) {
        // The engine first: its file is complete when the worker learns of the end.
        if (!entry->stopping) entry->recorder->stop();
        // An AMR recording not yet stopped is never converted.
        if (entry->toAmr && !entry->stopping) removeFiles({&entry->recordPath, &entry->convertPath});
        // An MP3 recording not yet stopped is completed, unanswered.
        if (entry->mp3 && !entry->stopping) entry->endMp3(nullptr);
        entry->closed = true;
    }
    m_pRecorderDic.clear();
}
