// The recorder as pages drive it, over the simulated recording engine.
#include <filesystem>
#include <fstream>

#include "host/H5PUIUserTip.hpp"
#include "platform/RecorderStandIn.hpp"
#include "plugins/files_media/PGMp3Worker.hpp"
#include "plugins/files_media/tests/AudioFixture.hpp"

namespace audio_recorder_tests {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::recorder::Microphone;
using platform::recorder::Permission;

class AudioRecorderTest : public qvtest::AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        // Marked before the engine is registered, so a rollback to it takes the engine away again.
        // A test may do this itself in the middle of its run; the teardown then repeats it.
        mark = platform::ObjectRuntime::shared().mark();
        platform::recorder::registerRecordStandIn();
        Microphone::shared().reset();
        H5PUIUserTip::reset();
    }
    void TearDown() override {
        // The plugin goes first, then conversions it left behind get time to end. Rolling back or
        // resetting the microphone earlier would change shared state under running work.
        audio.reset();
        platform::MainLoop::shared().settle(5000);
        platform::ObjectRuntime::shared().rollback(mark);
        Microphone::shared().reset();
        AudioTest::TearDown();
    }
    void rec(const std::string& name, json args) {
        audio->callPageMethod("RecorderExecMethod", PGMethod(json::array({name, std::move(args)})));
    }
    void record(const std::string& id, const std::string& cb, json options) {
        rec("record", json::array({id, cb, std::move(options)}));
    }
    // Stops and waits for the answer (conversions run in the background).
    void stop(const std::string& id) {
        rec("stop", json::array({id}));
        // In a helper, a failed ASSERT leaves the helper and not the test, so the test goes on and
        // fails at its own checks as well.
        ASSERT_TRUE(platform::MainLoop::shared().settle(10000));
    }
    // Turns a script path into a file path by dropping its first five characters, which must be
    // "_doc/": "_doc/voice/a.wav" becomes voice/a.wav under the private documents. Other prefixes
    // are not looked at.
    std::string sys(const std::string& scriptPath) const { return (fs::path(doc()) / scriptPath.substr(5)).string(); }
    // Every file under the private documents.
    Strings listing() const {
        Strings files;
        for (const auto& e : fs::recursive_directory_iterator(doc()))
            if (e.is_regular_file()) files.push_back(e.path().string());
        // Directory iteration has no fixed order. Sorting lets tests compare the result with an
        // exact list.
        std::sort(files.begin(), files.end());
        return files;
    }
    std::size_t mark = 0;
};

// These refusals come without any advance of the clock. They leave no recorder under the id, so
// the same "r" serves for every case.
TEST_F(AudioRecorderTest, RefusalsAnswerAtOnceWithTheirCodes) {
    struct Case {
        const char* what;
        Permission permission;
        json options;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"denied", Permission::Denied, json::object(), 2, "unauthorized"},
        {"read-only folder", Permission::Granted, {{"filename", "_www/a.wav"}}, 1, "Parameter error"},
        {"rate the engine refuses", Permission::Granted, {{"samplerate", 4000}}, 1, "Parameter error"},
    };
    for (const auto& c : cases) {
        // The second argument is the user's answer to a permission request. It matters while the
        // permission is NotDetermined and plays no part in these cases.
        Microphone::shared().setPermission(c.permission, true);
        record("r", "cb", c.options);
        EXPECT_EQ(heard(), Strings{"cb"}) << c.what;
        ASSERT_NE(answer("cb"), nullptr);
        EXPECT_EQ(answer("cb")->status, 2) << c.what;
        EXPECT_EQ(answer("cb")->payload.value("code", 0), c.code) << c.what;
        EXPECT_EQ(answer("cb")->payload.value("message", ""), c.message) << c.what;
        EXPECT_TRUE(audio->m_pRecorderDic.empty()) << c.what;
    }

    platform::ObjectRuntime::shared().rollback(mark);  // the package has no recording module
    record("r", "cb", json::object());
    EXPECT_EQ(heard(), Strings{"cb"});
    EXPECT_EQ(answer("cb")->payload.value("code", 0), 1);
    const std::string text = answer("cb")->payload.value("message", "");
    // rfind from position 0 tests the beginning alone, so the rest of the message, after "refer
    // to", is left open.
    EXPECT_EQ(text.rfind("record module is not added when packaging, please refer to ", 0), 0u) << text;
    EXPECT_EQ(H5PUIUserTip::featuresNotFound(), Strings{"record"});
}

TEST_F(AudioRecorderTest, EachFormatAnswersItsFinalFileAfterStop) {
    struct Case {
        const char* format;
        const char* extension;
        const char* codec;
        const char* scratch;  // the recording file, gone after the stop
        double slack;         // seconds the codec adds: its delay and one frame
    };
    // 8000 Hz: MP3 frames of 576 samples after a delay of 1105; AAC frames of
    // 1024 after as many of priming.
    const Case cases[] = {
        {"MP3", ".mp3", "mp3", ".caf", (1105 + 576) / 8000.0},
        {"mp3", ".mp3", "mp3", ".caf", (1105 + 576) / 8000.0},
        {"Amr", ".amr", "amr_nb", ".wav", 0.1},  // FFmpeg estimates it; the size below is exact
        {"aac", ".aac", "aac", nullptr, 2048 / 8000.0},
        {"ogg", ".wav", "pcm_s16le", nullptr, 0.001},
        {nullptr, ".wav", "pcm_s16le", nullptr, 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format ? c.format : "no format");
        json options = json::object();
        if (c.format) options["format"] = c.format;
        record("r", "cb", options);
        ASSERT_EQ(audio->m_pRecorderDic.size(), 1u);
        platform::MainLoop::shared().advance(3000);
        // Listed before the stop, because a scratch file exists only while the recording and its
        // conversion run.
        std::vector<std::string> during;
        for (const auto& e : fs::directory_iterator(doc())) during.push_back(e.path().string());
        stop("r");
        EXPECT_EQ(heard(), Strings{"cb"});
        ASSERT_EQ(answer("cb")->status, 1) << answer("cb")->payload;
        const std::string path = answer("cb")->payload.get<std::string>();
        EXPECT_EQ(path.rfind("_doc/Recorder_", 0), 0u) << path;
        EXPECT_EQ(fs::path(path).extension(), c.extension);
        // Recorded into the final file, or into a scratch file of its own
        // kind that is gone afterwards.
        const auto recording = std::find_if(during.begin(), during.end(), [&](const std::string& f) {
            return c.scratch ? fs::path(f).extension() == c.scratch : f == sys(path);
        });
        EXPECT_NE(recording, during.end());
        EXPECT_EQ(listing(), Strings{sys(path)});
        const auto info = platform::media::readInfo(sys(path));
        ASSERT_TRUE(info.info) << info.error.message;
        EXPECT_EQ(info.info->tracks.at(0).codec, c.codec);
        // May be short by 20 ms, the length of one AMR frame.
        EXPECT_GE(info.info->duration, 3.0 - 0.02);
        EXPECT_LE(info.info->duration, 3.0 + c.slack);
        if (fs::path(path).extension() == ".amr") {
            // Six bytes of file header, then 3000 ms in frames of 20 ms, which is 150 frames of 32
            // bytes: 4806 bytes in all.
            EXPECT_EQ(fs::file_size(sys(path)), 6u + 150 * 32);
        }
        EXPECT_TRUE(audio->m_pRecorderDic.empty());
        EXPECT_EQ(platform::audio::AudioSession::shared().category(), "playback");
        // The next round expects its own file to be the only one in the folder.
        fs::remove(sys(path));
    }
}

// A stop hands the finished recording to a worker; a new recording to the
// same file starts before that worker is done.
TEST_F(AudioRecorderTest, RecordingAgainToOneFileKeepsTheSecondWhole) {
    for (const char* format : {"mp3", "amr"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("_doc/voice/same.") + format;
        record("r", "first", {{"format", format}, {"filename", name}});
        platform::MainLoop::shared().advance(1000);
        // Sent without the helper's wait, so the first conversion can still be under way when the
        // second recording opens the same name.
        rec("stop", json::array({"r"}));
        record("r", "second", {{"format", format}, {"filename", name}});
        platform::MainLoop::shared().advance(2000);
        stop("r");
        EXPECT_EQ(heard(), (Strings{"first", "second"}));
        for (const char* cb : {"first", "second"}) {
            ASSERT_EQ(answer(cb)->status, 1) << cb << answer(cb)->payload;
            EXPECT_EQ(answer(cb)->payload, name);
        }
        const auto info = platform::media::readInfo(sys(name));
        ASSERT_TRUE(info.info) << info.error.message;
        // The second recording is 2 s long and the first 1 s. A length from 1.98 to 2.2 s rules
        // out a file left by the first, a cut one and the two joined.
        EXPECT_GE(info.info->duration, 2.0 - 0.02);
        EXPECT_LE(info.info->duration, 2.2);
        EXPECT_EQ(listing(), Strings{sys(name)});  // no scratch file behind
        fs::remove(sys(name));
    }
}

TEST_F(AudioRecorderTest, AFilenameEndingInASlashNamesANewFolder) {
    // The folder does not exist yet. The recorder has to make it and choose a file name of its own
    // inside, as it does without a filename.
    record("r", "cb", {{"format", "wav"}, {"filename", "_doc/voice/"}});
    platform::MainLoop::shared().advance(200);
    stop("r");
    EXPECT_EQ(heard(), Strings{"cb"});
    ASSERT_EQ(answer("cb")->status, 1);
    const std::string path = answer("cb")->payload.get<std::string>();
    EXPECT_EQ(path.rfind("_doc/voice/Recorder_", 0), 0u) << path;
    EXPECT_EQ(fs::path(path).extension(), ".wav");
    EXPECT_TRUE(fs::is_regular_file(sys(path)));
}

TEST_F(AudioRecorderTest, SampleRateAndChannelOptions) {
    struct Case {
        json samplerate;
        json channels;
        int rate;
        int count;
    };
    // Text is read as a number for the rate, and "stereo" gives two channels. A rate of true and a
    // channel count given as the number 2 are not understood and fall back to 8000 Hz and mono.
    // Null here means the option is left out.
    const Case cases[] = {
        {"16000", "stereo", 16000, 2}, {16000, "mono", 16000, 1}, {true, 2, 8000, 1}, {nullptr, nullptr, 8000, 1},
    };
    for (const auto& c : cases) {
        json options{{"format", "wav"}};
        if (!c.samplerate.is_null()) options["samplerate"] = c.samplerate;
        if (!c.channels.is_null()) options["channels"] = c.channels;
        record("r", "cb", options);
        platform::MainLoop::shared().advance(500);
        stop("r");
        heard();
        ASSERT_EQ(answer("cb")->status, 1) << options;
        const auto info = platform::media::readInfo(sys(answer("cb")->payload.get<std::string>()));
        ASSERT_TRUE(info.info);
        EXPECT_EQ(info.info->tracks.at(0).sampleRate, c.rate) << options;
        EXPECT_EQ(info.info->tracks.at(0).channels, c.count) << options;
    }
}

TEST_F(AudioRecorderTest, AStopWithUnderOneBufferPendingStillFinishesTheMp3) {
    record("r", "cb", {{"format", "mp3"}, {"samplerate", 44100}, {"channels", "stereo"}});
    // 100 ms at 44100 Hz. No full buffer has come together when the stop arrives, so the whole
    // recording depends on the encoder taking the remainder at the end.
    platform::MainLoop::shared().advance(100);  // 4410 frames: under one 8192-frame buffer
    stop("r");
    EXPECT_EQ(heard(), Strings{"cb"});
    ASSERT_EQ(answer("cb")->status, 1);
    const auto info = platform::media::readInfo(sys(answer("cb")->payload.get<std::string>()));
    ASSERT_TRUE(info.info) << info.error.message;
    EXPECT_EQ(info.info->tracks.at(0).channels, 2);
    EXPECT_GE(info.info->duration, 0.1);
    // One encoder delay and one frame of 1152 samples, about 0.051 s in all. Frames are twice as
    // long at this rate as the 576 samples at 8000 Hz.
    EXPECT_LE(info.info->duration, 0.1 + (1105 + 1152) / 44100.0);
}

// An MP3 recording is encoded as it grows with the clock, and while it runs
// no work is left in flight: waiting on it is waiting on the clock.
TEST_F(AudioRecorderTest, ARunningMp3RecordingIsEncodedWithTheClockAndLeavesNoWorkInFlight) {
    record("r", "cb", {{"format", "mp3"}, {"samplerate", 16000}});
    // Adds up the MP3 files in the folder whatever their names, since the recording may be encoded
    // under another name before it gets its final one.
    auto encoded = [this] {
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator(doc()))
            if (e.path().extension() == ".mp3") bytes += fs::file_size(e.path());
        return bytes;
    };
    platform::MainLoop::shared().advance(200);
    // With no time to wait, settle succeeds only if nothing is in flight at this moment.
    EXPECT_TRUE(platform::MainLoop::shared().settle(0));
    const auto early = encoded();
    // By now 3200 ms have been recorded, 51200 frames at 16000 Hz or a little over six buffers of
    // 8192, so encoded data must have reached the file.
    platform::MainLoop::shared().advance(3000);
    EXPECT_TRUE(platform::MainLoop::shared().settle(0));
    EXPECT_EQ(platform::MainLoop::shared().detachedInFlight(), 0u);
    EXPECT_GT(encoded(), early);  // written while recording, not only at the stop
    EXPECT_TRUE(heard().empty());
    stop("r");
    EXPECT_EQ(heard(), Strings{"cb"});
    ASSERT_EQ(answer("cb")->status, 1);
    const auto info = platform::media::readInfo(sys(answer("cb")->payload.get<std::string>()));
    ASSERT_TRUE(info.info) << info.error.message;
    EXPECT_GE(info.info->duration, 3.2 - 0.02);
}

TEST_F(AudioRecorderTest, EveryRecordCallIsAnsweredOnce) {
    // Reusing an id ends the earlier recording as a stop would.
    record("r", "first", {{"format", "mp3"}});
    platform::MainLoop::shared().advance(500);
    record("r", "second", {{"format", "amr"}});
    ASSERT_TRUE(platform::MainLoop::shared().settle(10000));
    // Only the first recording is over. The second goes on under the same id, and settling does
    // not stop it.
    EXPECT_EQ(heard(), Strings{"first"});
    EXPECT_EQ(answer("first")->status, 1);
    platform::MainLoop::shared().advance(500);
    // A second stop during the conversion only sets the category.
    rec("stop", json::array({"r"}));
    rec("stop", json::array({"r"}));
    rec("stop", json::array({"unknown"}));
    ASSERT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(heard(), Strings{"second"});
    EXPECT_EQ(answer("second")->status, 1);

    // A refused permission request ends the recording with the refusal only.
    Microphone::shared().setPermission(Permission::NotDetermined, false);
    record("r", "refused", {{"format", "mp3"}});
    ASSERT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(heard(), Strings{"refused"});
    EXPECT_EQ(answer("refused")->payload.value("code", 0), 2);
    EXPECT_TRUE(audio->m_pRecorderDic.empty());
    // The recorder was dropped with the refusal, so this stop finds nothing to end and must not
    // produce a second answer.
    stop("r");
    EXPECT_TRUE(heard().empty());

    // Released while recording: nothing is answered, the worker still ends.
    Microphone::shared().setPermission(Permission::NotDetermined, true);
    record("r", "dropped", {{"format", "mp3"}});
    platform::MainLoop::shared().advance(200);
    // heard() reads the answers from the core and not from the plugin, so it can still be used
    // after this.
    audio.reset();
    ASSERT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_TRUE(heard().empty());
}

// A refused recording keeps nothing it captured: no file appears under its
// name, one already there stays as it was, and no scratch file is left.
TEST_F(AudioRecorderTest, ARefusedRecordingLeavesNoFileBehind) {
    const struct {
        const char* format;
        const char* existing;  // a file already under the name, or none
    } cases[] = {{"mp3", nullptr}, {"mp3", "an earlier recording"}, {"amr", "an earlier recording"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.existing ? " over a file" : ""));
        const std::string name = std::string("_doc/p/refused.") + c.format;
        if (c.existing) put(sys(name), c.existing);
        Microphone::shared().setPermission(Permission::NotDetermined, false);
        record("r", "cb", {{"format", c.format}, {"filename", name}});
        ASSERT_TRUE(platform::MainLoop::shared().settle(10000));
        // Time passes after the refusal, so a recorder or encoder that was still running would
        // write its file now and show up in the listing.
        platform::MainLoop::shared().advance(1000);
        ASSERT_TRUE(platform::MainLoop::shared().settle(10000));
        EXPECT_EQ(heard(), Strings{"cb"});
        EXPECT_EQ(answer("cb")->payload.value("code", 0), 2);
        if (c.existing) {
            EXPECT_EQ(slurp(sys(name)), c.existing);
            EXPECT_EQ(listing(), Strings{sys(name)});
        } else {
            // The listing holds files only; an empty folder "p" would not count as something left
            // behind.
            EXPECT_EQ(listing(), Strings{});
        }
        fs::remove(sys(name));
    }
}

TEST_F(AudioRecorderTest, Mp3WorkerFailuresAreReported) {
    std::ofstream(root / "pcm.caf", std::ios::binary) << std::string(mp3::kPcmHeaderBytes + 4000, '\0');
    struct Case {
        const char* what;
        Mp3Job job;
    };
    const Case cases[] = {
        {"no recording", {(root / "none.caf").string(), (root / "a.mp3").string(), 8000, 1, ""}},
        {"output not writable", {(root / "pcm.caf").string(), (root / "no" / "a.mp3").string(), 8000, 1, ""}},
    };
    for (const auto& c : cases) {
        // Written again for each case, because a conversion can take its recording away with it
        // and the next case must not fail for want of input.
        std::ofstream(root / "pcm.caf", std::ios::binary) << std::string(mp3::kPcmHeaderBytes + 4000, '\0');
        EXPECT_FALSE(runMp3Conversion(c.job)) << c.what;
        EXPECT_FALSE(fs::exists(c.job.mp3Path)) << c.what;
    }

    // A discarded recording leaves the final file alone and no file of its own.
    put(root / "kept.mp3", "kept");
    // Ten times the sound of the cases above, so that a single step has enough to encode.
    std::ofstream(root / "pcm.caf", std::ios::binary) << std::string(mp3::kPcmHeaderBytes + 40000, '\0');
    const Mp3Job job{(root / "pcm.caf").string(), (root / "kept.mp3").string(), 8000, 1,
                     (root / "scratch.mp3").string()};
    Mp3Encoding discarded(job);
    discarded.step();
    // Checked before the discard, so the missing file further down was really removed and not just
    // never made.
    EXPECT_TRUE(fs::exists(root / "scratch.mp3"));
    discarded.discard();
    // After a discard, finish reports failure and must not move the scratch file over kept.mp3.
    // The scratch file and the recording are both gone by then.
    EXPECT_FALSE(discarded.finish());
    EXPECT_EQ(slurp(root / "kept.mp3"), "kept");
    EXPECT_FALSE(fs::exists(root / "scratch.mp3"));
    EXPECT_FALSE(fs::exists(root / "pcm.caf"));
    // The output buffer allows a quarter more bytes than there are frames, plus 7200: 17440 for a
    // buffer of 8192.
    EXPECT_EQ(mp3::outputBytesFor(8192), 8192u + 2048u + 7200u);
}

}  // namespace

}  // namespace audio_recorder_tests
