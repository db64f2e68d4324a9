#pragma once
// Fixture for the audio plugin: the plugin made as the host makes it, calls
// through its dispatchers, and the events its players send, in order.
#include <string>
#include <vector>

#include "platform/AudioPlayback.hpp"
#include "platform/Media.hpp"
#include "plugins/files_media/PGAudio.hpp"
#include "plugins/files_media/tests/FilesFixture.hpp"

namespace qvtest {

class AudioTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        resetAudio();
        audio = make<PGAudio>("PGAudio");
    }
    void TearDown() override {
        audio.reset();
        FilesTest::TearDown();
        resetAudio();
    }
    static void resetAudio() {
        platform::audio::AudioSession::shared().reset();
        platform::audio::NowPlayingInfoCenter::shared().reset();
        platform::audio::RemoteCommandCenter::shared().reset();
    }

    void call(const std::string& name, nlohmann::json args) {
        audio->callPageMethod("AudioExecMethod", PGMethod(nlohmann::json::array({name, std::move(args)})));
    }
    SyncResult sync(const std::string& name, nlohmann::json args) {
        return audio->callPageMethod("AudioSyncExecMethod", PGMethod(nlohmann::json::array({name, std::move(args)})));
    }
    // Makes a player and listens to the named events on callback ids
    // "<id>:<event>".
    void create(const std::string& id, nlohmann::json options,
                const std::vector<std::string>& events = {"canplay", "play", "pause", "stop", "ended", "waiting",
                                                          "seeking", "seeked", "next", "prev", "error"}) {
        sync("CreatePlayer", nlohmann::json::array({id, std::move(options)}));
        for (const auto& e : events) call("addEventListener", nlohmann::json::array({id, e, id + ":" + e}));
    }
    double number(const std::string& name, const std::string& id) {
        return sync(name, nlohmann::json::array({id})).value().get<double>();
    }
    bool paused(const std::string& id) { return sync("getPaused", nlohmann::json::array({id})).value().get<bool>(); }

    // The callback ids answered since the last call, in order ("<id>:<event>",
    // or a play callback id), and the answers themselves.
    std::vector<std::string> heard() {
        platform::MainLoop::shared().runUntilIdle();
        std::vector<std::string> out;
        for (const auto& r : SLVCore::Instance().callbacks()) out.push_back(r.callbackId);
        answers = SLVCore::Instance().callbacks();
        SLVCore::Instance().clearCallbacks();
        return out;
    }
    // The last answer heard on a callback id.
    const SLVCallbackRecord* answer(const std::string& callbackId) const {
        for (auto it = answers.rbegin(); it != answers.rend(); ++it)
            if (it->callbackId == callbackId) return &*it;
        return nullptr;
    }

    // A mono 16-bit WAV tone of `seconds` in the private documents; its script path.
    std::string tone(const std::string& name, double seconds) {
        platform::media::AudioClipOptions o;
        o.seconds = seconds;
        o.sampleRate = 8000;
        o.codec = "pcm_s16le";
        EXPECT_TRUE(platform::media::writeAudioClip(std::filesystem::path(doc()) / name, o));
        return "_doc/" + name;
    }

    using Strings = std::vector<std::string>;
    std::shared_ptr<PGAudio> audio;
    std::vector<SLVCallbackRecord> answers;
};

}  // namespace qvtest
