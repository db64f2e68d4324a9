#pragma once
// The audio plugin: any number of players named by page-chosen ids, each
// playing a local file (script path) or an http URL with page events, the
// audio session category and output route, the system's now-playing display
// and remote commands for players that ask for background control, and the
// recorder (PGAudioRecorder.cpp).
//
// Page calls reach three dispatchers, each called with
// [inner method name, argument array]:
// - AudioExecMethod      "Player_<name>:"       asynchronous, no return value
// - AudioSyncExecMethod  "Player_Sync_<name>:"  synchronous, the method's value
// - RecorderExecMethod   "Recorder_<name>:"     asynchronous
// The inner names are looked up in fixed tables; an unknown one does nothing.
//
// Player events go to the listener's callback id as kept success answers:
// "canplay", "play", "pause", "stop", "ended", "waiting", "seeking", "seeked",
// "next", "prev" (message ""; "ended" carries the JSON text of the play
// callback's answer) and "error" ({"code", "message"}). Load error codes:
// -3 no playable item, -4 local file missing or not readable, -5 no path,
// failed conversion, player closed during conversion, or an undecodable
// source, -6 network error, -99 anything else or no such player.
//
// Everything here runs on the main thread; conversions and cover downloads
// run in the background and come back to the main queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"
#include "host/PGPlugin.hpp"
#include "platform/AudioPlayback.hpp"

class PGAudio;

// `v` when it is a finite positive number, else 0: the players' times and
// rates as read from the engine.
double nonNegativeFinite(double v);

// The now-playing texts of a player, from its options or styles.
class PGPlayerItemInfo : public PGObject {
public:
    explicit PGPlayerItemInfo(const nlohmann::json& options, std::weak_ptr<PGAudio> delegate);
    // Copies "title", "epname", "singer" and "coverImgUrl" when they are strings.
    void parseInfo(const nlohmann::json& options);
    // Builds the now-playing dictionary (title, album title, artist and the
    // cover as artwork) and hands it to `done` on the main thread: at once,
    // or after the cover download for an http cover.
    void getNowPlayingInfo(std::function<void(nlohmann::json)> done) const;

    std::optional<std::string> title, epname, singer, coverImgUrl;
    std::weak_ptr<PGAudio> delegate;
};

// One player.
class PGPlayerContext : public PGObject {
public:
    PGPlayerContext() = default;
    ~PGPlayerContext() override;
    std::shared_ptr<PGPlayerContext> self() { return std::static_pointer_cast<PGPlayerContext>(shared_from_this()); }
    std::weak_ptr<PGPlayerContext> weakSelf() { return self(); }

    bool ready = false;         // enough is buffered to play
    bool isDiscard = false;     // closed: late loading work must not use it
    bool isNeedPlay = false;    // the page wants it playing
    bool playing = false;       // "play" sent and no pause since
    int loadError = 0;          // 0 or the load error code
    std::string playPath;       // "src" as the page gave it
    std::string jsCallbackId;   // callback id of the last play call
    bool stopped = false;       // set by stop, cleared by play and resume
    std::shared_ptr<platform::audio::Player> player;
    std::weak_ptr<PGAudio> delegate;
    bool autoplay = false, loop = false, backgroundControl = false;
    bool hasRemoteCommandCenter = false;
    std::int64_t startTime = 0;  // seconds to seek to on the next start
    double buffered = 0;         // end of the first loaded range, seconds
    std::map<std::string, std::string> m_listenerList;  // event → callback id
    std::shared_ptr<PGPlayerItemInfo> itemInfo;
    double playbackRate = 1.0;
    // Bumped at every load and at close: background work that finishes
    // under an older generation belongs to a superseded source.
    std::uint64_t generation = 0;
    // Last event sent by this player (repeats are not sent again).
    std::string lastEvent;
    // An AMR source is being converted for this player.
    bool converting = false;
    // The WAV copy an AMR source plays from; removed with its item.
    std::string wavCopy;
    void removeWavCopy();

    void play();
    bool isCacheFinish() const;
    void setPlaybackRate(double rate);
    void addPlayerObservers();
    // Pauses, drops the item observation and leaves the player without an
    // item (only while it has one).
    void removePlayerObservers();
    void removePlayerObserversOnly();

    // Now-playing display and remote commands (PGAudioNowPlaying.cpp); all do
    // nothing without background control.
    void configRemoteCommandCenterWithPlayerContext();
    void setPlayingCenterInfoDelay(bool delay, bool newInfo);
    void setPlayingCenterInfoWithRate(double rate);
    void setPlayingCenterInfoWithRate(int rate, bool delay);
    void clearPlayingCenterInfo();
    void removeRemoteCommandTargets();
    void remoteCommandPlay();
    void remoteCommandPause();
    void remoteCommandNextTrack();
    void remoteCommandPreviousTrack();
    void remoteCommandTogglePlayPause();

    // Set while the context's item observation is installed.
    platform::audio::PlayerItem::Token itemObserver = 0;
    std::shared_ptr<platform::audio::PlayerItem> observedItem;
    std::vector<platform::audio::RemoteCommandCenter::Token> remoteTargets;
    // Bumped by every clear: a cover download or delayed refresh started
    // before it publishes nothing.
    std::uint64_t nowPlayingGeneration = 0;
    platform::TimerId rateTimer = 0;
};

class PGAudio : public PGPlugin {
public:
    static void registerClass();
    ~PGAudio() override;

    // At start-up, before any player exists: removes the WAV copies that
    // players of an earlier run left in the host's temporary folder (a
    // process that ended without closing them). Only files named as the
    // copies are touched; the number removed.
    static std::size_t removeLeftoverWavCopies();

    // The dispatchers: arguments [inner method name, argument array].
    void AudioExecMethod(const PGMethod& m);
    SyncResult AudioSyncExecMethod(const PGMethod& m);
    void RecorderExecMethod(const PGMethod& m);

    std::string errorMsgWithCode(int code) const override;
    void onOwnFrameWillClose() override;

    // --- players (the page surface in PGAudioPlayer.cpp, the mechanisms in
    // PGAudioPlayback.cpp) ---
    SyncResult Player_Sync_CreatePlayer(const nlohmann::json& args);
    void Player_addEventListener(const nlohmann::json& args);
    void Player_removeEventListener(const nlohmann::json& args);
    void Player_play(const nlohmann::json& args);
    void Player_pause(const nlohmann::json& args);
    void Player_resume(const nlohmann::json& args);
    void Player_stop(const nlohmann::json& args);
    void Player_close(const nlohmann::json& args);
    void Player_seekTo(const nlohmann::json& args);
    void Player_setStyles(const nlohmann::json& args);
    void Player_playbackRate(const nlohmann::json& args);
    void Player_setSessionCategory(const nlohmann::json& args);
    void Player_setRoute(const nlohmann::json& args);
    SyncResult Player_Sync_getDuration(const nlohmann::json& args);
    SyncResult Player_Sync_getPosition(const nlohmann::json& args);
    SyncResult Player_Sync_getBuffered(const nlohmann::json& args);
    SyncResult Player_Sync_getPaused(const nlohmann::json& args);
    SyncResult Player_Sync_getVolume(const nlohmann::json& args);
    SyncResult Player_Sync_getStyles(const nlohmann::json& args);

    // Sends an event to the player's listener; a repeat of that player's last
    // event is not sent. "error" events always go ({"code", "message"}).
    void sendEventListener(const std::string& event, const std::string& message, PGPlayerContext& context);
    void sendErrorEvent(int code, PGPlayerContext& context);
    // Applies `catType` to the audio session.
    void applySessionCategory();
    // Pauses every player as Player_pause: does.
    void pauseAllPlayers();
    // Seeks with "seeking"/"seeked" when `withEvents`; refreshes the
    // now-playing display afterwards.
    void seekPlayer(PGPlayerContext& context, double seconds, bool withEvents);

    std::map<std::string, std::shared_ptr<PGPlayerContext>> m_pPlayerDic;
    std::string catType = "playback";
    bool isListenerInterruption = false;
    bool isReadyToPlay = false;

    // --- recorder (PGAudioRecorder.cpp) ---
    void Recorder_record(const nlohmann::json& args);
    void Recorder_pause(const nlohmann::json& args);
    void Recorder_stop(const nlohmann::json& args);
    // Stops every recording still running and drops the entries, without
    // answering their callbacks.
    void closeRecorder();
    // One recording, by recorder id (PGAudioRecorder.cpp).
    struct RecordEntry;
    std::map<std::string, std::shared_ptr<RecordEntry>> m_pRecorderDic;
    // The callback ids of the record calls whose recordings are running,
    // paused or being finished.
    std::vector<std::string> recordingCallbackIds() const;
    // --- end of recorder ---

    void observeItem(const std::shared_ptr<PGPlayerContext>& context, platform::audio::PlayerItem::Change change);
    // Asks the recorder engine, when there is one, for the play-and-record category.
    void applyPlayAndRecordCategory();

private:
    void loadSource(PGPlayerContext& context, bool startPlaying);
    void attachItem(PGPlayerContext& context, const std::string& url, bool startPlaying);
    void failLoad(PGPlayerContext& context, int code);
    void releaseContext(PGPlayerContext& context);
    // Gives a play call still waiting for its end its final answer, the
    // error `code`: -99 when a later play, a stop or a close replaced it.
    void failPlayCall(PGPlayerContext& context, int code);
    void observeSessionOnce();
    void itemStatusChanged(PGPlayerContext& context);
    void itemDidPlayToEnd(PGPlayerContext& context);
    void startIfNeeded(PGPlayerContext& context);
    void closeAllPlayers();
    std::shared_ptr<PGPlayerContext> contextOf(const nlohmann::json& args) const;

    std::uint64_t interruptionToken_ = 0;
    std::uint64_t routeChangeToken_ = 0;
};
