#pragma once
// Audio playback for a headless device: a player and its items, the audio
// session, the now-playing display and the remote command centre.
//
// Playback runs on the main loop's virtual clock: a playing player moves its
// item's time on as the clock advances (no sound is produced). Items open
// local files, or download http sources in the background, and read them
// through FFmpeg (platform/Media); an item is ready, fully loaded, once its
// whole source reads as audio: a remote source has nothing loaded until its
// download is complete. Everything is used on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.hpp"
#include "platform/MainLoop.hpp"

namespace platform::audio {

enum class ItemStatus { Unknown, ReadyToPlay, Failed };

struct PlaybackError {
    enum class Domain { URL, AVFoundation, Other };
    Domain domain = Domain::Other;
    int code = 0;
    std::string message;
};

struct TimeRange {
    double start = 0;     // seconds
    double duration = 0;  // seconds
};

// One source to play.
class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
public:
    enum class Change { Status, LoadedTimeRanges, BufferEmpty, LikelyToKeepUp, DidPlayToEnd };
    using Token = std::uint64_t;
    using Observer = std::function<void(Change)>;

    // A local file path, or an http(s) URL; nullptr for anything else.
    static std::shared_ptr<PlayerItem> itemWithURL(const std::string& url);
    ~PlayerItem();

    const std::string& url() const { return url_; }
    ItemStatus status() const { return status_; }
    const std::optional<PlaybackError>& error() const { return error_; }
    // Seconds; 0 until ready.
    double duration() const { return duration_; }
    double currentTime() const { return time_; }
    std::vector<TimeRange> loadedTimeRanges() const;
    bool playbackBufferEmpty() const { return bufferEmpty_; }
    bool playbackLikelyToKeepUp() const { return likelyToKeepUp_; }
    bool playbackBufferFull() const { return bufferFull_; }

    // Observers hear every change, on the main thread.
    Token addObserver(Observer observer);
    void removeObserver(Token token);

    // Loading starts when the item is first given to a player.
    void startLoading();
    // Bytes of a remote source downloaded so far.
    std::size_t bytesReceived() const { return received_; }

    // A remote source larger than this fails (a URL error) and its download stops.
    static constexpr std::size_t kMaxDownloadBytes = 256u << 20;
    // Tests: a smaller bound for the items made afterwards (0 restores the default).
    static void setMaxDownloadBytesForTesting(std::size_t bytes);

private:
    friend class Player;
    PlayerItem() = default;
    void notify(Change change);
    void finishLoading(std::optional<double> duration, std::optional<PlaybackError> error);
    void setTime(double t) { time_ = t; }

    std::string url_;
    bool isRemote_ = false;
    bool loading_ = false;
    ItemStatus status_ = ItemStatus::Unknown;
    std::optional<PlaybackError> error_;
    double duration_ = 0;
    double loadedEnd_ = 0;
    double time_ = 0;
    std::optional<double> pendingSeek_;  // a seek made before the item was ready
    bool bufferEmpty_ = true;
    bool likelyToKeepUp_ = false;
    bool bufferFull_ = false;
    std::size_t received_ = 0;
    std::shared_ptr<HttpTask> download_;
    std::string downloadPath_;
    std::map<Token, std::shared_ptr<Observer>> observers_;
    Token nextToken_ = 1;
};

class Player {
public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void replaceCurrentItem(std::shared_ptr<PlayerItem> item);
    const std::shared_ptr<PlayerItem>& currentItem() const { return item_; }

    // play sets the rate to 1, pause to 0. The time moves only while the
    // current item is ready and has the time loaded. A player playing at
    // its item's end (however it got there) pauses and announces the end
    // at its next tick, as one playing into it does.
    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    double rate() const { return rate_; }
    void setRate(double rate);
    double volume() const { return volume_; }
    // 0 (silent) to 1; a value outside is taken as the nearer bound, NaN
    // changes nothing.
    void setVolume(double v);
    bool automaticallyWaitsToMinimizeStalling() const { return autoWait_; }
    void setAutomaticallyWaitsToMinimizeStalling(bool v) { autoWait_ = v; }
    double currentTime() const { return item_ ? item_->currentTime() : 0; }
    // Seeks to value / timescale seconds (clamped to the item); the completion
    // runs on the main queue afterwards with true when the seek finished.
    void seekTo(std::int64_t value, std::int32_t timescale, std::function<void(bool)> completion = {});

    // The tick of the virtual clock that moves playback on (ms).
    static constexpr std::int64_t kTickMs = 50;

private:
    void tick();
    void updateTimer();
    std::shared_ptr<PlayerItem> item_;
    double rate_ = 0;
    double volume_ = 1.0;
    bool autoWait_ = true;
    TimerId timer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The audio session.
class AudioSession {
public:
    static AudioSession& shared();
    enum class RouteOverride { None, Speaker };
    // Notification names and their user info.
    static constexpr const char* kInterruptionNotification = "AVAudioSessionInterruptionNotification";
    static constexpr const char* kRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
    // userInfo {"type": 1 began / 0 ended} and {"reason": RouteChangeReason}.
    enum RouteChangeReason { NewDeviceAvailable = 1, OldDeviceUnavailable = 2, CategoryChange = 3 };

    // "playback", "ambient", "soloAmbient", "playAndRecord", "record".
    const std::string& category() const { return category_; }
    void setCategory(const std::string& category) { category_ = category; }
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }
    RouteOverride routeOverride() const { return route_; }
    void overrideOutputAudioPort(RouteOverride r) { route_ = r; }

    // Posts the notifications (tests and the executable).
    void postInterruption(bool began);
    void postRouteChange(RouteChangeReason reason);

    void reset();

private:
    std::string category_ = "soloAmbient";
    bool active_ = false;
    RouteOverride route_ = RouteOverride::None;
};

// The now-playing display: one dictionary or nothing. Keys: "title",
// "albumTitle", "artist", "artwork" ({"width", "height"}), "duration",
// "elapsedTime" (seconds), "rate" (integer).
class NowPlayingInfoCenter {
public:
    static NowPlayingInfoCenter& shared();
    const std::optional<nlohmann::json>& nowPlayingInfo() const { return info_; }
    void setNowPlayingInfo(std::optional<nlohmann::json> info) { info_ = std::move(info); ++updates_; }
    std::size_t updates() const { return updates_; }
    // Remote-control events reach the application between begin and end.
    void beginReceivingRemoteControlEvents() { receiving_ = true; }
    void endReceivingRemoteControlEvents() { receiving_ = false; }
    bool receivingRemoteControlEvents() const { return receiving_; }
    void reset();

private:
    std::optional<nlohmann::json> info_;
    std::size_t updates_ = 0;
    bool receiving_ = false;
};

// The remote commands: "play", "pause", "togglePlayPause", "nextTrack" and
// "previousTrack", each with an enabled flag and targets.
class RemoteCommandCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void()>;
    static RemoteCommandCenter& shared();
    static bool isCommand(const std::string& name);

    void setEnabled(const std::string& command, bool enabled);
    bool isEnabled(const std::string& command) const;
    // 0 for an unknown command.
    Token addTarget(const std::string& command, Handler handler);
    void removeTarget(Token token);
    std::size_t targetCount(const std::string& command) const;

    // Delivers a command as the system would: to every target of an enabled
    // command while the application receives remote-control events. The
    // number of targets reached.
    std::size_t send(const std::string& command);
    void reset();

private:
    struct Command {
        bool enabled = false;
        std::map<Token, std::shared_ptr<Handler>> targets;
    };
    std::map<std::string, Command> commands_;
    Token next_ = 1;
};

}  // namespace platform::audio
