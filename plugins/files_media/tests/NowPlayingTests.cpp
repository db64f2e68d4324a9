// The now-playing display and remote commands of players with background
// control.
#include <httplib.h>

#include <limits>
#include <thread>

#include "platform/Image.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "plugins/files_media/tests/AudioFixture.hpp"
#include "plugins/files_media/tests/OversizedImageRoute.hpp"

namespace now_playing_tests {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::audio::NowPlayingInfoCenter;
using platform::audio::RemoteCommandCenter;

// The display and the remote commands are process-wide singletons, so these helpers read what a
// player published and press the buttons a user would. Events sent to the page are read separately
// through `heard`.
class NowPlayingTest : public qvtest::AudioTest {
protected:
    // Empty when nothing is published. It refers to the live value, so a later call sees later
    // updates without being asked to refresh.
    static const std::optional<json>& info() { return NowPlayingInfoCenter::shared().nowPlayingInfo(); }
    static bool receiving() { return NowPlayingInfoCenter::shared().receivingRemoteControlEvents(); }
    // Returns how many targets took the command, then drains the main loop so that the events it
    // caused can be heard at once.
    static std::size_t send(const std::string& command) {
        const auto n = RemoteCommandCenter::shared().send(command);
        platform::MainLoop::shared().runUntilIdle();
        return n;
    }
    // Writes a one-colour picture and returns the same bytes, so a test can put it on disk, serve
    // it over HTTP, or both.
    static std::string png(const fs::path& file, int w, int h) {
        auto bytes = platform::image::encodePNG(platform::image::solid(w, h, 0xFF0000FF));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                    static_cast<std::streamsize>(bytes->size()));
        return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
};

TEST_F(NowPlayingTest, APlayerWithoutBackgroundControlLeavesTheDisplayAlone) {
    create("p", {{"src", tone("a.wav", 2)}, {"autoplay", true}, {"title", "T"}});
    heard();
    EXPECT_FALSE(info());
    EXPECT_FALSE(receiving());
    // The player is playing, so a pause that slipped through would show; zero targets and a player
    // still running prove that none did.
    for (const char* c : {"play", "pause", "togglePlayPause", "nextTrack", "previousTrack"}) EXPECT_EQ(send(c), 0u);
    EXPECT_EQ(heard(), Strings{});
    EXPECT_FALSE(paused("p"));
}

TEST_F(NowPlayingTest, PublishesTheTextsAndFollowsRemoteCommands) {
    create("p", {{"src", tone("a.wav", 10)},
                 {"backgroundControl", true},
                 {"title", "Song"},
                 {"epname", "Album"},
                 {"singer", "Singer"}});
    // `heard` hands out the events since the last call, so each check below covers just the step
    // before it.
    EXPECT_EQ(heard(), Strings{"p:canplay"});
    ASSERT_TRUE(info());
    EXPECT_EQ((*info())["title"], "Song");
    EXPECT_EQ((*info())["albumTitle"], "Album");
    EXPECT_EQ((*info())["artist"], "Singer");
    EXPECT_TRUE(receiving());

    call("play", json::array({"p", "done"}));
    call("playbackRate", json::array({"p", 1.5}));
    // One second at rate 1.5 moves the position by about 1.5 seconds, which is why the elapsed
    // time after the pause must be above 1.0.
    platform::MainLoop::shared().advance(1000);
    EXPECT_EQ(heard(), Strings{"p:play"});
    EXPECT_EQ((*info())["rate"], json(1));  // the integer part
    EXPECT_EQ((*info())["title"], "Song");

    EXPECT_EQ(send("pause"), 1u);
    EXPECT_EQ(heard(), Strings{"p:pause"});
    EXPECT_TRUE(paused("p"));
    // While paused the published rate is 0, although the player's own rate is still 1.5.
    EXPECT_EQ((*info())["rate"], json(0));
    EXPECT_GT((*info())["elapsedTime"].get<double>(), 1.0);
    EXPECT_NEAR((*info())["duration"].get<double>(), 10.0, 0.05);

    EXPECT_EQ(send("togglePlayPause"), 1u);
    EXPECT_EQ(heard(), Strings{"p:play"});
    EXPECT_FALSE(paused("p"));
    EXPECT_EQ(send("togglePlayPause"), 1u);
    EXPECT_EQ(heard(), Strings{"p:pause"});

    EXPECT_EQ(send("nextTrack"), 1u);
    EXPECT_EQ(send("previousTrack"), 1u);
    EXPECT_EQ(heard(), (Strings{"p:next", "p:prev"}));
    // No target is installed for seeking, so the command reaches nobody and the page hears
    // nothing.
    EXPECT_EQ(send("seekForward"), 0u);
    EXPECT_EQ(heard(), Strings{});
}

TEST_F(NowPlayingTest, AHugeRateShowsTheLargestWholeRate) {
    create("p", {{"src", tone("a.wav", 10)}, {"backgroundControl", true}, {"autoplay", true}});
    heard();
    // Both rates are beyond the largest `long long`, about 9.22e18, and converting such a double
    // directly is undefined in C++. The value has to be limited first; 9.3e18 tests just past the
    // edge.
    for (double rate : {1e300, 9.3e18}) {
        call("playbackRate", json::array({"p", rate}));
        ASSERT_TRUE(info());
        EXPECT_EQ((*info())["rate"], json(std::numeric_limits<long long>::max())) << rate;
    }
}

TEST_F(NowPlayingTest, CoversByPathAndByURL) {
    // A named object, so it stays in force until the test ends, through the last download.
    const qvtest::LoweredImageSourceBound bound;
    png(fs::path(doc()) / "cover.png", 30, 20);
    png(root / "outside" / "cover.png", 5, 5);
    httplib::Server server;
    const std::string served = png(root / "served.png", 12, 8);
    server.Get("/c.png", [&](const httplib::Request&, httplib::Response& res) { res.set_content(served, "image/png"); });
    qvtest::serveOversizedImage(server, "/huge.png", served);
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);

    // A null artwork means the key is missing: the check reads it with a null default. A cover
    // that cannot be used must not hold back the title.
    const struct {
        std::string cover;
        json artwork;
    } cases[] = {
        {"_doc/cover.png", {{"width", 30}, {"height", 20}}},
        {"http://127.0.0.1:" + std::to_string(port) + "/c.png", {{"width", 12}, {"height", 8}}},
        {"_doc/missing.png", nullptr},
        {"http://127.0.0.1:" + std::to_string(port) + "/huge.png", nullptr},
        {(root / "outside" / "cover.png").string(), nullptr},  // not readable by the page
    };
    for (const auto& c : cases) {
        // Clears the display, so artwork left by the case before cannot make this one pass.
        NowPlayingInfoCenter::shared().reset();
        create("p", {{"backgroundControl", true}, {"title", "T"}, {"coverImgUrl", c.cover}}, {});
        EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
        ASSERT_TRUE(info()) << c.cover;
        EXPECT_EQ((*info())["title"], "T") << c.cover;
        EXPECT_EQ(info()->value("artwork", json()), c.artwork) << c.cover;
        // No player item yet: zeros.
        EXPECT_EQ((*info())["duration"], json(0.0));
        EXPECT_EQ((*info())["elapsedTime"], json(0.0));
        EXPECT_EQ((*info())["rate"], json(0));
        call("close", json::array({"p"}));
    }
    qvtest::stopLoopback(server, thread);
}

TEST_F(NowPlayingTest, ANewSourceIsAnnouncedOneSecondLater) {
    create("p", {{"src", tone("a.wav", 2)}, {"backgroundControl", true}, {"title", "Old"}}, {});
    heard();
    // A changed source is published after a delay of 1000: at 900 the old title still stands, and
    // the next 100 bring the new one.
    call("setStyles", json::array({"p", {{"src", tone("b.wav", 3)}, {"title", "New"}}}));
    platform::MainLoop::shared().advance(900);
    EXPECT_EQ((*info())["title"], "Old");
    platform::MainLoop::shared().advance(100);
    EXPECT_EQ((*info())["title"], "New");
    // The player as it is when the announcement lands, not as it was a second before.
    EXPECT_NEAR((*info())["duration"].get<double>(), 3.0, 0.05);
}

TEST_F(NowPlayingTest, ClearingStopsRemoteEventsAndTargetsAreInstalledOnce) {
    auto& commands = RemoteCommandCenter::shared();
    create("p", {{"src", tone("a.wav", 2)}, {"backgroundControl", true}, {"title", "T"}});
    heard();
    EXPECT_EQ(commands.targetCount("play"), 1u);

    // A delayed refresh asked for before the clear lands on nothing.
    call("setStyles", json::array({"p", {{"src", tone("b.wav", 3)}, {"title", "Late"}}}));
    call("setStyles", json::array({"p", {{"backgroundControl", false}}}));
    // Twice the announcement delay, so the refresh asked for above has certainly come due.
    platform::MainLoop::shared().advance(2000);
    EXPECT_FALSE(info());
    EXPECT_FALSE(receiving());
    EXPECT_EQ(commands.targetCount("play"), 0u);
    EXPECT_EQ(send("play"), 0u);
    EXPECT_EQ(heard(), Strings{});  // the new source's "canplay" repeats the player's last event

    // Turning control on twice must not add a second set of targets; otherwise one press of "next"
    // would send the page two events.
    for (int i = 0; i < 2; ++i) call("setStyles", json::array({"p", {{"backgroundControl", true}}}));
    for (const char* c : {"play", "pause", "togglePlayPause", "nextTrack", "previousTrack"}) {
        EXPECT_EQ(commands.targetCount(c), 1u) << c;
        EXPECT_TRUE(commands.isEnabled(c)) << c;
    }
    EXPECT_EQ(send("nextTrack"), 1u);
    EXPECT_EQ(heard(), Strings{"p:next"});

    // Closing the player clears the display and removes the targets, just as turning background
    // control off does.
    call("close", json::array({"p"}));
    EXPECT_FALSE(info());
    EXPECT_FALSE(receiving());
    EXPECT_EQ(commands.targetCount("nextTrack"), 0u);
}

TEST_F(NowPlayingTest, ACoverDownloadThatLandsAfterTheCloseShowsNothing) {
    httplib::Server server;
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    const std::string served = png(root / "served.png", 4, 4);
    server.Get("/c.png", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m);
        // Holds the reply back until the player is closed. The time limit lets the handler finish
        // even if the signal never comes, so the server can still be stopped.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return go; });
        res.set_content(served, "image/png");
    });
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);
    create("p", {{"backgroundControl", true}, {"coverImgUrl", "http://127.0.0.1:" + std::to_string(port) + "/c.png"}},
           {});
    call("close", json::array({"p"}));
    {
        // The flag is changed under the lock, so the signal cannot fall between the handler's
        // check of it and its wait.
        std::lock_guard lock(m);
        go = true;
        cv.notify_all();
    }
    EXPECT_TRUE(platform::MainLoop::shared().settle(5000));
    // The picture arrived, but its player is gone, so it must not bring the display or remote
    // events back.
    EXPECT_FALSE(info());
    EXPECT_FALSE(receiving());
    qvtest::stopLoopback(server, thread);
}

}  // namespace now_playing_tests
