// The playback engine on the virtual clock, and the remote command centre.
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "platform/AudioPlayback.hpp"
#include "platform/Media.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace audio_playback_tests {

namespace fs = std::filesystem;
using namespace platform::audio;

namespace {

// The now-playing centre and the remote command centre are shared objects, so targets, enabled
// commands and the receiving state are cleared before and after a test.
class AudioPlaybackTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        NowPlayingInfoCenter::shared().reset();
        RemoteCommandCenter::shared().reset();
    }
    void TearDown() override {
        NowPlayingInfoCenter::shared().reset();
        RemoteCommandCenter::shared().reset();
        PlatformTest::TearDown();
    }
    // Writes a WAV file of the given length into the test's folder and returns its path. The name
    // is fixed, so a second call in the same test would replace the first file.
    std::string tone(double seconds) {
        platform::media::AudioClipOptions o;
        o.seconds = seconds;
        o.sampleRate = 8000;
        o.codec = "pcm_s16le";
        const fs::path p = root / "tone.wav";
        EXPECT_TRUE(platform::media::writeAudioClip(p, o));
        return p.string();
    }
};

}  // namespace

TEST_F(AudioPlaybackTest, APlayingItemReachesItsEndOnceAndStops) {
    auto item = PlayerItem::itemWithURL("file://" + tone(1));
    ASSERT_TRUE(item);
    std::vector<PlayerItem::Change> changes;
    item->addObserver([&](PlayerItem::Change c) { changes.push_back(c); });
    Player player;
    player.replaceCurrentItem(item);
    // The time is a value over a timescale: 300 / 600 = 0.5 s.
    player.seekTo(300, 600);  // before it is ready: kept until the duration is known
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(item->status(), ItemStatus::ReadyToPlay);
    EXPECT_NEAR(item->duration(), 1.0, 0.01);
    EXPECT_EQ(player.currentTime(), 0.5);
    ASSERT_EQ(item->loadedTimeRanges().size(), 1u);
    EXPECT_TRUE(item->playbackLikelyToKeepUp());

    // Drops the changes heard while loading, so the comparison below sees playback alone.
    changes.clear();
    player.play();
    // Half a second is left, and the clock runs on long after it; the end must still be reported
    // only once.
    platform::MainLoop::shared().advance(5000);
    EXPECT_EQ(changes, std::vector<PlayerItem::Change>{PlayerItem::Change::DidPlayToEnd});
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_NEAR(player.currentTime(), 1.0, 1e-9);

    bool finished = false;
    // -600 / 600 is -1 s, which is held at the start. The completion is seen after the loop has
    // been drained.
    player.seekTo(-600, 600, [&](bool done) { finished = done; });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(finished);
    EXPECT_EQ(player.currentTime(), 0.0);
}

// A player that plays while at its item's end (after an end, or sought
// there or past it) ends at the next tick, once, as one playing into it.
TEST_F(AudioPlaybackTest, PlayingAtTheEndEndsAtTheNextTick) {
    auto item = PlayerItem::itemWithURL("file://" + tone(1));
    ASSERT_TRUE(item);
    std::vector<PlayerItem::Change> changes;
    item->addObserver([&](PlayerItem::Change c) { changes.push_back(c); });
    Player player;
    player.replaceCurrentItem(item);
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(item->status(), ItemStatus::ReadyToPlay);
    // At timescale 600 these are 1 s, 7 s and 1 s for an item of 1 s. The last round repeats the
    // first after two more ends.
    for (const std::int64_t at : {600, 4200, 600}) {  // a seek past the end lands on it
        SCOPED_TRACE(at);
        player.seekTo(at, 600);
        // Cleared after the seek, so neither loading nor an earlier round counts here.
        changes.clear();
        platform::MainLoop::shared().advance(1000);
        EXPECT_TRUE(changes.empty());  // paused there: nothing happens
        player.play();
        // A single tick is enough to report the end; the longer advance below shows that it is not
        // reported again.
        platform::MainLoop::shared().advance(Player::kTickMs);
        EXPECT_EQ(changes, std::vector<PlayerItem::Change>{PlayerItem::Change::DidPlayToEnd});
        EXPECT_EQ(player.rate(), 0.0);
        EXPECT_NEAR(player.currentTime(), 1.0, 1e-9);
        platform::MainLoop::shared().advance(1000);
        EXPECT_EQ(changes.size(), 1u);
    }
}

TEST_F(AudioPlaybackTest, TheVolumeStaysWithinZeroToOne) {
    Player player;
    // The cases share one player and depend on their order: NaN leaves the volume alone, so it
    // expects the 1.0 that infinity gave just before.
    const struct {
        double set, expected;
    } cases[] = {{0.5, 0.5}, {1e308, 1.0},  {-3, 0.0},  {0.25, 0.25}, {std::numeric_limits<double>::infinity(), 1.0},
                 {std::nan(""), 1.0},  // NaN changes nothing
                 {0, 0.0}};
    for (const auto& c : cases) {
        player.setVolume(c.set);
        EXPECT_EQ(player.volume(), c.expected) << c.set;
    }
}

TEST_F(AudioPlaybackTest, ItemsForOtherSourcesFailOrAreNotMade) {
    const fs::path text = root / "notes.wav";
    std::ofstream(text) << "not audio";
    // Both are absolute paths, so an item is made, and the failure shows only once the player has
    // tried to load it.
    for (const auto& url : {text.string(), (root / "missing.wav").string()}) {
        auto item = PlayerItem::itemWithURL(url);
        ASSERT_TRUE(item);
        Player player;
        player.replaceCurrentItem(item);
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(item->status(), ItemStatus::Failed) << url;
        ASSERT_TRUE(item->error());
        EXPECT_EQ(item->error()->domain, PlaybackError::Domain::AVFoundation);
    }
    // These are turned down by their form, before any loading, and give no item at all.
    for (const char* url : {"ftp://host/a.mp3", "relative/a.mp3", ""}) EXPECT_FALSE(PlayerItem::itemWithURL(url)) << url;
}

TEST_F(AudioPlaybackTest, RemoteCommandsReachEnabledTargetsWhileEventsAreReceived) {
    auto& center = RemoteCommandCenter::shared();
    int plays = 0, second = 0;
    // Captured by reference in the first target, so it holds the second target's token by the time
    // the command is sent. 0 is no token: addTarget() returns it below for a command that is not
    // offered.
    RemoteCommandCenter::Token other = 0;
    // The first target removes the second while the command runs: it is not called.
    center.addTarget("play", [&] {
        ++plays;
        center.removeTarget(other);
    });
    other = center.addTarget("play", [&] { ++second; });
    EXPECT_EQ(center.addTarget("seekForward", [] {}), 0u);

    EXPECT_EQ(center.send("play"), 0u);  // not receiving remote events
    NowPlayingInfoCenter::shared().beginReceivingRemoteControlEvents();
    EXPECT_EQ(center.send("play"), 0u);  // not enabled
    center.setEnabled("play", true);
    // The count covers the targets that were really called: the second was removed during the run,
    // so it is 1 and not 2.
    EXPECT_EQ(center.send("play"), 1u);
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(center.targetCount("play"), 1u);
    EXPECT_EQ(center.send("seekForward"), 0u);
    NowPlayingInfoCenter::shared().endReceivingRemoteControlEvents();
    // The command is still enabled and has a target, but nothing is delivered once receiving has
    // ended.
    EXPECT_EQ(center.send("play"), 0u);
}

}  // namespace audio_playback_tests
