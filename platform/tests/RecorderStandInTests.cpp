/*
 * Drives a recorder, found by class name and used through its protocol, against a scripted
 * microphone, then checks the files it leaves behind. The fixture resets the shared microphone
 * around each test, and its helpers create and start recorders that write into the test's root
 * folder. Tests advance the main loop by milliseconds instead of waiting, so the expected sizes
 * can be exact byte counts. Finished recordings are read back for duration and track layout, or
 * compared byte for byte with a reference clip.
 */
#include "platform/RecorderStandIn.hpp"

#include <cmath>
#include <fstream>

#include "platform/MainLoop.hpp"
#include "platform/Media.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/RecordProtocol.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace recorder_stand_in_tests {

using namespace platform::recorder;
using platform::QVKivRecordProtocol;

namespace {

class RecorderStandInTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Registration has to be done before a test calls make(), which finds the class by name.
        Microphone::shared().reset();
        registerRecordStandIn();
    }
    void TearDown() override {
        // The microphone is shared by the whole process, so a permission or a heard file set in
        // one test would otherwise reach the next.
        Microphone::shared().reset();
        PlatformTest::TearDown();
    }
    // Goes through the runtime lookup instead of naming a C++ type, so the registered name and the
    // protocol conformance are checked on each call. The result shares ownership with the instance
    // kept in objects.
    std::shared_ptr<QVKivRecordProtocol> make() {
        auto* cls = platform::classFromString("PGRecord");
        EXPECT_TRUE(cls && platform::ObjectRuntime::shared().conformsTo(cls, platform::kRecordProtocol));
        auto obj = cls->createInstance();
        objects.push_back(obj);
        return std::dynamic_pointer_cast<QVKivRecordProtocol>(obj);
    }
    std::shared_ptr<QVKivRecordProtocol> recording(const std::string& name, double rate, int channels,
                                                  const std::string& formatId = "lpcm") {
        auto r = make();
        QVKivRecordProtocol::Error e;
        EXPECT_TRUE(r->createWithUrl("file://" + (root / name).string(),
                                     {{platform::kRecordSampleRateKey, rate},
                                      {platform::kRecordChannelsKey, channels},
                                      {platform::kRecordFormatIdKey, formatId}},
                                     &e));
        EXPECT_TRUE(r->prepareToStart());
        EXPECT_TRUE(r->start());
        return r;
    }
    std::uintmax_t size(const std::string& name) const { return std::filesystem::file_size(root / name); }
    std::string bytes(const std::string& name) const {
        std::ifstream in(root / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Keeps each created instance alive until the fixture is destroyed, which is after TearDown
    // has reset the microphone.
    std::vector<platform::Id> objects;
};

TEST_F(RecorderStandInTest, PermissionStatusAndRequestFollowTheScript) {
    // permission and grant are the script; status is expected before asking, answer is what the
    // callback gets, and after is the status from then on. grant counts only while undetermined:
    // Granted with grant false still answers true, and Denied with grant true still answers false.
    struct Case {
        Permission permission;
        bool grant;
        const char* status;
        bool answer;
        const char* after;
    };
    const Case cases[] = {
        {Permission::Granted, false, "authorized", true, "authorized"},
        {Permission::Denied, true, "denied", false, "denied"},
        {Permission::NotDetermined, true, "notDetermined", true, "authorized"},
        {Permission::NotDetermined, false, "notDetermined", false, "denied"},
    };
    auto* cls = platform::classFromString("PGRecord");
    const auto* classStatus = platform::ObjectRuntime::shared().findMethod(cls, "authorizationStatusForRecord", true);
    ASSERT_TRUE(classStatus && classStatus->imp);
    // The cast must match the signature of the implementation, since calling through another
    // function type is undefined. The class method is called without an instance and must agree
    // with the instance getter.
    auto statusFn = reinterpret_cast<const char* (*)(platform::Object*, const char*)>(classStatus->imp);
    for (const auto& c : cases) {
        Microphone::shared().setPermission(c.permission, c.grant);
        auto r = make();
        EXPECT_EQ(r->getAuthorizationStatus(), c.status);
        EXPECT_STREQ(statusFn(nullptr, "authorizationStatusForRecord"), c.status);
        // The optional tells "not called yet" from "called with false", so a request that never
        // answers fails the later comparison in every case.
        std::optional<bool> answer;
        r->requestPermission([&](bool g) { answer = g; });
        EXPECT_FALSE(answer) << "answers on the main queue, later";
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(r->getAuthorizationStatus(), c.after);
    }
}

TEST_F(RecorderStandInTest, RefusesRatesAndChannelCountsItCannotRecord) {
    struct Case {
        double rate;
        int channels;
        bool ok;
    };
    // Both ends of the range, 8000 and 48000, are accepted, and 7999 and 48001 lie just outside.
    // NaN needs its own case because it compares false with any bound, so a plain "below or above"
    // test would let it pass.
    for (const Case& c : {Case{7999, 1, false}, Case{48001, 1, false}, Case{NAN, 1, false}, Case{8000, 3, false},
                          Case{8000, 1, true}, Case{48000, 2, true}}) {
        auto r = make();
        QVKivRecordProtocol::Error e;
        const bool ok = r->createWithUrl((root / "r.wav").string(),
                                         {{platform::kRecordSampleRateKey, c.rate}, {platform::kRecordChannelsKey, c.channels}},
                                         &e);
        EXPECT_EQ(ok, c.ok) << c.rate << " " << c.channels;
        if (!c.ok) {
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(e.message, "Parameter error");
            EXPECT_FALSE(r->start());
        }
    }
    // A folder that does not exist: start reports failure.
    auto r = make();
    QVKivRecordProtocol::Error e;
    // Creation succeeds because the settings are valid, even without a channel count; the missing
    // folder is noticed only at start.
    ASSERT_TRUE(r->createWithUrl((root / "none" / "r.wav").string(), {{platform::kRecordSampleRateKey, 8000}}, &e));
    EXPECT_FALSE(r->start());
}

TEST_F(RecorderStandInTest, WavAndCafFollowTheVirtualClockAndReadBack) {
    auto wav = recording("a.wav", 8000, 1);
    auto caf = recording("b.caf", 16000, 2);
    // Before the clock moves, both files already hold everything that precedes the samples: 44
    // bytes for WAV, 4096 for CAF.
    EXPECT_EQ(size("a.wav"), 44u);
    EXPECT_EQ(size("b.caf"), 4096u);
    EXPECT_TRUE(wav->isRecording());

    platform::MainLoop::shared().advance(1000);
    // One second is 8000 mono 16-bit frames, 16000 bytes; the stereo CAF takes 4 bytes a frame, so
    // 16000 frames make 64000.
    EXPECT_EQ(size("a.wav"), 44u + 8000 * 2);
    EXPECT_EQ(size("b.caf"), 4096u + 16000 * 4);
    wav->pause();
    EXPECT_FALSE(wav->isRecording());
    platform::MainLoop::shared().advance(500);
    EXPECT_EQ(size("a.wav"), 44u + 8000 * 2) << "nothing is heard while paused";
    EXPECT_TRUE(wav->start());
    platform::MainLoop::shared().advance(500);
    wav->stop();
    caf->stop();
    // 8000 frames from before the pause plus 4000 from the last half second. The CAF ran on
    // through the pause, hence 2.0 seconds below against 1.5 here.
    EXPECT_EQ(size("a.wav"), 44u + 12000 * 2);

    const auto a = platform::media::readInfo(root / "a.wav");
    ASSERT_TRUE(a.info) << a.error.message;
    EXPECT_NEAR(a.info->duration, 1.5, 0.01);
    const auto b = platform::media::readInfo(root / "b.caf");
    ASSERT_TRUE(b.info) << b.error.message;
    EXPECT_NEAR(b.info->duration, 2.0, 0.01) << "not paused";
    ASSERT_EQ(b.info->tracks.size(), 1u);
    EXPECT_EQ(b.info->tracks[0].channels, 2);
    EXPECT_EQ(b.info->tracks[0].sampleRate, 16000);
    EXPECT_FALSE(wav->start()) << "a stopped engine does not start again";
}

// AAC is encoded while it records; the file at stop is the one the whole
// recording encoded at once gives, sample for sample, in either container.
TEST_F(RecorderStandInTest, AacIsEncodedAsItIsRecordedAndCompleteAtStop) {
    // The format is the same for both names, so only the extension selects the container.
    for (const std::string name : {"c.aac", "c.m4a"}) {
        SCOPED_TRACE(name);
        auto r = recording(name, 48000, 2, "aac ");
        EXPECT_TRUE(std::filesystem::exists(root / name));
        platform::MainLoop::shared().advance(1000);
        r->pause();
        platform::MainLoop::shared().advance(5000);
        EXPECT_TRUE(r->start());
        // With the second before the pause this makes 2.05 s, or 98400 frames. That is 96 AAC
        // frames of 1024 and 96 samples over, so stop also has to flush a partial frame.
        platform::MainLoop::shared().advance(1050);
        r->stop();
        const auto info = platform::media::readInfo(root / name);
        ASSERT_TRUE(info.info) << info.error.message;
        ASSERT_EQ(info.info->tracks.size(), 1u);
        EXPECT_EQ(info.info->tracks[0].codec, "aac");
        EXPECT_EQ(info.info->tracks[0].channels, 2);
        EXPECT_NEAR(info.info->duration, 2.05, 0.1);  // ADTS durations are estimated

        platform::media::AudioClipOptions whole;
        whole.seconds = 2.05;
        whole.sampleRate = 48000;
        whole.channels = 2;
        // Must equal the microphone's default tone exactly. The cast cuts each sample to 16 bits
        // before scaling it back, as a recorded sample would be; without it the encoder would get
        // slightly different input and the bytes would differ.
        whole.signal = [](std::int64_t frame, int) {
            return static_cast<std::int16_t>(0.3 * 32767 * std::sin(2 * M_PI * 440 * double(frame) / 48000)) / 32768.0;
        };
        ASSERT_TRUE(platform::media::writeAudioClip(root / ("whole-" + name), whole));
        EXPECT_TRUE(bytes(name) == bytes("whole-" + name));
    }
    auto empty = recording("nothing.aac", 44100, 1, "aac ");
    empty->stop();
    EXPECT_EQ(size("nothing.aac"), 0u) << "nothing recorded, nothing encoded";
}

TEST_F(RecorderStandInTest, HearsTheGivenFileInALoop) {
    platform::media::AudioClipOptions silent;
    silent.seconds = 0.3;
    // Differs from the recording rate of 8000, so the heard file has to be resampled as well as
    // looped.
    silent.sampleRate = 22050;
    silent.codec = "pcm_s16le";
    silent.signal = [](std::int64_t, int) { return 0.0; };
    ASSERT_TRUE(platform::media::writeAudioClip(root / "quiet.wav", silent));

    // Started before the microphone is given the file, so it keeps the tone; the recorder started
    // afterwards hears the silence. Both run over the same second.
    auto tone = recording("tone.wav", 8000, 1);
    Microphone::shared().hearFile(root / "quiet.wav");
    auto quiet = recording("quiet-rec.wav", 8000, 1);
    platform::MainLoop::shared().advance(1000);  // longer than the file
    tone->stop();
    quiet->stop();
    const std::string t = bytes("tone.wav"), q = bytes("quiet-rec.wav");
    ASSERT_EQ(q.size(), 44u + 16000);
    EXPECT_EQ(q.substr(44), std::string(16000, '\0'));
    EXPECT_NE(t.substr(44), std::string(16000, '\0'));
}

}  // namespace

}  // namespace recorder_stand_in_tests
