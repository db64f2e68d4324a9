/*
 * Models audio playback as a clock: an item finds out the duration of its source, and a player
 * moves the item's time forward on a main-loop timer until that duration is reached. Local files
 * are read in place, while http and https sources are first downloaded to a temporary file; both
 * routes end in finishLoading(), which settles the item's status and tells its observers. Item and
 * player state belongs to the main queue, so background work posts its results there and holds
 * items by weak pointer. The session, now-playing and remote-command singletons stand beside this
 * and carry system events to listeners.
 */
#include "platform/AudioPlayback.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/Media.hpp"
#include "platform/NotificationCenter.hpp"

namespace fs = std::filesystem;

namespace platform::audio {

namespace {

bool isHttp(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// A file path from a local URL: a plain absolute path or a file:// URL.
std::optional<std::string> localPath(const std::string& url) {
    if (url.rfind("file://", 0) == 0) return url.substr(7);
    if (!url.empty() && url[0] == '/') return url;
    return std::nullopt;
}

// Where downloaded sources are kept while their item lives.
std::string downloadPathFor() {
    // The process id keeps processes apart and the counter keeps items within one process apart:
    // process 412 names its first two files "src-412-1" and "src-412-2".
    static std::atomic<std::uint64_t> counter{0};
    const fs::path dir = fs::temp_directory_path() / "qv-audio";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return (dir / ("src-" + std::to_string(::getpid()) + "-" + std::to_string(++counter))).string();
}

// Atomic because it can be changed while downloads run. Each download reads it once at its start,
// so a change affects later downloads.
std::atomic<std::size_t> g_maxDownloadBytes{PlayerItem::kMaxDownloadBytes};

// Reads the source as audio on a background worker; the answer comes back on
// the main queue.
void probe(std::weak_ptr<PlayerItem> weak, std::string path,
           std::function<void(PlayerItem&, std::optional<double>, std::optional<PlaybackError>)> done) {
    // The item is not locked on the worker, so a slow read does not keep a dropped item alive. The
    // answer carries either an error or a duration, and is discarded if the item is gone by then.
    MainLoop::shared().runInBackground([weak = std::move(weak), path = std::move(path), done = std::move(done)] {
        auto r = media::readInfo(path);
        std::optional<double> duration;
        std::optional<PlaybackError> error;
        if (!r.info) {
            error = PlaybackError{PlaybackError::Domain::AVFoundation, r.error.code, r.error.message};
        } else if (!r.info->firstTrack(media::TrackKind::Audio)) {
            error = PlaybackError{PlaybackError::Domain::AVFoundation, -11828, "no audio track"};
        } else {
            // An unknown or senseless duration becomes 0 and is no error: the item gets ready,
            // reports no loaded range and ends on its first tick.
            duration = std::isfinite(r.info->duration) && r.info->duration > 0 ? r.info->duration : 0;
        }
        postToMain([weak, duration, error, done] {
            if (auto item = weak.lock()) done(*item, duration, error);
        });
    });
}

}  // namespace

// --- PlayerItem ---

std::shared_ptr<PlayerItem> PlayerItem::itemWithURL(const std::string& url) {
    // url_ holds the full URL for a remote source but a bare path for a local one, and
    // startLoading() relies on that. Any other kind of URL gives nullptr. The item must be owned
    // by a shared_ptr because loading and notifying take pointers from it.
    const bool remote = isHttp(url);
    auto path = localPath(url);
    if (!remote && !path) return nullptr;
    auto item = std::shared_ptr<PlayerItem>(new PlayerItem());
    item->isRemote_ = remote;
    item->url_ = remote ? url : *path;
    return item;
}

PlayerItem::~PlayerItem() {
    // Cancel first, then delete the file the download was writing to. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    if (download_) download_->cancel();
    if (!downloadPath_.empty()) {
        std::error_code ec;
        fs::remove(downloadPath_, ec);
    }
}

std::vector<TimeRange> PlayerItem::loadedTimeRanges() const {
    if (loadedEnd_ <= 0) return {};
    return {TimeRange{0, loadedEnd_}};
}

PlayerItem::Token PlayerItem::addObserver(Observer observer) {
    const Token t = nextToken_++;
    // Held by shared_ptr so that the copy in notify() keeps a callback alive while it removes
    // itself.
    observers_[t] = std::make_shared<Observer>(std::move(observer));
    return t;
}

void PlayerItem::removeObserver(Token token) { observers_.erase(token); }

void PlayerItem::notify(Change change) {
    // Observers may remove themselves, or drop the item, while hearing it.
    auto self = shared_from_this();
    // The round runs over a copy because callbacks may change observers_. One removed during the
    // round is skipped by the count() check, and one added during it waits for the next change.
    std::vector<std::pair<Token, std::shared_ptr<Observer>>> snapshot(observers_.begin(), observers_.end());
    for (auto& [token, fn] : snapshot)
        if (observers_.count(token)) (*fn)(change);
}

void PlayerItem::startLoading() {
    QV_ASSERT_MAIN_THREAD();
    // Loading starts once per item, so putting the same item into a player again does not read or
    // download it a second time.
    if (loading_) return;
    loading_ = true;
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    auto done = [](PlayerItem& item, std::optional<double> d, std::optional<PlaybackError> e) {
        item.finishLoading(d, std::move(e));
    };
    if (!isRemote_) {
        probe(weak, url_, done);
        return;
    }
    // A remote source is downloaded into a file of its own and read once
    // complete; until then nothing of it is loaded.
    downloadPath_ = downloadPathFor();
    auto out = std::make_shared<std::ofstream>(downloadPath_, std::ios::binary | std::ios::trunc);
    HttpRequest request;
    request.url = url_;
    HttpCallbacks cb;
    // The data callbacks write to the file directly, without going through the main queue;
    // whatever touches the item is posted there.
    cb.deliverOnMain = false;
    auto written = std::make_shared<std::size_t>(0);
    auto tooLarge = std::make_shared<std::atomic<bool>>(false);
    const std::size_t limit = g_maxDownloadBytes.load();
    // The stream, counter and flag are shared with the callbacks, which can outlive the item. The
    // counter is a plain number, so calls of onData must not overlap.
    cb.onData = [out, written, tooLarge, limit, weak](const std::uint8_t* data, std::size_t size) {
        if (tooLarge->load()) return;
        // written never exceeds limit, so the subtraction cannot wrap, whereas adding size to
        // written could. With a limit of 10 and 8 bytes written, a chunk of 2 is kept and a chunk
        // of 3 is refused whole.
        if (size > limit - *written) {
            // Past the bound nothing more is kept; the main queue stops the
            // download and fails the item.
            tooLarge->store(true);
            postToMain([weak, limit] {
                auto item = weak.lock();
                // The item may be gone or already settled by the time this runs.
                if (!item || item->status_ != ItemStatus::Unknown) return;
                if (item->download_) item->download_->cancel();
                item->finishLoading(std::nullopt, PlaybackError{PlaybackError::Domain::URL, -1103,
                                                                "source larger than " + std::to_string(limit) +
                                                                    " bytes"});
            });
            return;
        }
        *written += size;
        out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    cb.onProgress = [weak](std::int64_t received, std::int64_t) {
        postToMain([weak, received] {
            // A negative count is raised to 0 first, as the cast to an unsigned type would turn it
            // into a huge number.
            if (auto item = weak.lock()) item->received_ = static_cast<std::size_t>(std::max<std::int64_t>(0, received));
        });
    };
    cb.onComplete = [weak, out, tooLarge, path = downloadPath_, done](const HttpResponse& response) {
        // Closing flushes the stream; probe() opens the file by path and would otherwise miss
        // buffered bytes.
        out->close();
        // onData has already posted the failure for this case.
        if (tooLarge->load()) return;
        if (!response.error.empty() || response.statusCode < 200 || response.statusCode >= 300) {
            // A status of 404 gives code 404 and the text "HTTP status 404"; without a positive
            // status the code is -1004. A transport error text takes precedence over the status
            // text.
            PlaybackError e{PlaybackError::Domain::URL, response.statusCode > 0 ? static_cast<int>(response.statusCode) : -1004,
                            response.error.empty() ? "HTTP status " + std::to_string(response.statusCode)
                                                   : response.error};
            postToMain([weak, e] {
                if (auto item = weak.lock()) item->finishLoading(std::nullopt, e);
            });
            return;
        }
        probe(weak, path, done);
    };
    download_ = HttpClient::shared().start(std::move(request), std::move(cb));
}

void PlayerItem::setMaxDownloadBytesForTesting(std::size_t bytes) {
    // Passing 0 restores the default limit.
    g_maxDownloadBytes = bytes ? bytes : kMaxDownloadBytes;
}

// The first result settles the item and later ones are ignored. Callers hold a locked pointer, so
// the item survives observers that drop it between the notifications.
void PlayerItem::finishLoading(std::optional<double> duration, std::optional<PlaybackError> error) {
    QV_ASSERT_MAIN_THREAD();
    if (status_ != ItemStatus::Unknown) return;
    download_.reset();
    if (error) {
        status_ = ItemStatus::Failed;
        error_ = std::move(error);
        notify(Change::Status);
        return;
    }
    duration_ = duration.value_or(0);
    // A seek made before loading can be bounded now that the duration is known: a wait for 90
    // seconds in a 60 second item lands on 60. This precedes the status change, so observers of it
    // already see the final time.
    if (pendingSeek_) time_ = std::clamp(*pendingSeek_, 0.0, duration_);
    pendingSeek_.reset();
    status_ = ItemStatus::ReadyToPlay;
    notify(Change::Status);
    // Each group of fields changes just before its own notification. An observer of Status
    // therefore still finds no loaded range.
    loadedEnd_ = duration_;
    notify(Change::LoadedTimeRanges);
    bufferEmpty_ = false;
    bufferFull_ = true;
    likelyToKeepUp_ = true;
    notify(Change::LikelyToKeepUp);
}

// --- Player ---

Player::Player() = default;

Player::~Player() {
    *alive_ = false;
    if (timer_) MainLoop::shared().cancel(timer_);
}

// The rate is kept, so a playing player goes on with the new item once that is ready. A null item
// stops the timer.
void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    item_ = std::move(item);
    if (item_) item_->startLoading();
    updateTimer();
}

void Player::setVolume(double v) {
    // std::clamp would let NaN through, so it is dropped and the old volume stays.
    if (std::isnan(v)) return;
    volume_ = std::clamp(v, 0.0, 1.0);
}

void Player::setRate(double rate) {
    // Zero means paused; negative, infinite and NaN rates count as that too. A rate set without an
    // item is remembered until one arrives.
    rate_ = std::isfinite(rate) && rate > 0 ? rate : 0;
    updateTimer();
}

// Keeps one rule: the timer exists exactly while the rate is positive and an item is set. Whatever
// changes either must call this afterwards; timer_ is 0 when there is none.
void Player::updateTimer() {
    const bool run = rate_ > 0 && item_;
    if (run && !timer_) {
        std::weak_ptr<bool> alive = alive_;
        timer_ = MainLoop::shared().every(kTickMs, [this, alive] {
            // The weak pointer expires with the player, which keeps a late call from using a
            // destroyed one.
            if (alive.lock()) tick();
        });
    } else if (!run && timer_) {
        MainLoop::shared().cancel(timer_);
        timer_ = 0;
    }
}

void Player::tick() {
    // The local copy keeps the item alive if an observer replaces it during the notification
    // below.
    auto item = item_;
    if (!item || rate_ <= 0 || item->status() != ItemStatus::ReadyToPlay) return;
    // Playing at the end (started, sought or left there) ends as playing
    // into it does.
    const double end = item->duration();
    // Time moves by a fixed step scaled by the rate, not by measured time: at rate 2 a tick adds
    // twice kTickMs. The last step is cut off at the end.
    const double next = std::min(end, item->currentTime() + rate_ * kTickMs / 1000.0);
    item->setTime(next);
    if (next >= end) {
        // The item's end pauses the player, then the end is announced.
        rate_ = 0;
        // The timer is stopped before the announcement, so an observer that sets a rate again gets
        // a new timer that nothing here cancels. No member is touched after notify().
        updateTimer();
        item->notify(PlayerItem::Change::DidPlayToEnd);
    }
}

void Player::seekTo(std::int64_t value, std::int32_t timescale, std::function<void(bool)> completion) {
    if (item_ && timescale > 0) {
        // The position is value divided by timescale in seconds: 4500 at 600 is 7.5. Negative
        // positions become 0.
        const double t = std::max(0.0, static_cast<double>(value) / timescale);
        // Before the item is ready the seek waits for its duration.
        if (item_->status() == ItemStatus::ReadyToPlay) item_->setTime(std::min(t, item_->duration()));
        else item_->pendingSeek_ = t;
    }
    // Runs even when there was no item or the timescale was unusable. Its argument tells whether
    // the player still exists at that moment, not whether the time moved.
    if (completion) {
        std::weak_ptr<bool> alive = alive_;
        postToMain([alive, completion = std::move(completion)] { completion(alive.lock() != nullptr); });
    }
}

// --- AudioSession ---

AudioSession& AudioSession::shared() {
    static AudioSession s;
    return s;
}

void AudioSession::postInterruption(bool began) {
    // The type is 1 when an interruption begins and 0 when it ends.
    NotificationCenter::defaultCenter().post(kInterruptionNotification, this, {{"type", began ? 1 : 0}});
}

void AudioSession::postRouteChange(RouteChangeReason reason) {
    NotificationCenter::defaultCenter().post(kRouteChangeNotification, this, {{"reason", static_cast<int>(reason)}});
}

// Assigning a fresh object keeps the address, so references from shared() stay valid.
void AudioSession::reset() { *this = AudioSession(); }

// --- NowPlayingInfoCenter ---

NowPlayingInfoCenter& NowPlayingInfoCenter::shared() {
    static NowPlayingInfoCenter c;
    return c;
}

void NowPlayingInfoCenter::reset() { *this = NowPlayingInfoCenter(); }

// --- RemoteCommandCenter ---

RemoteCommandCenter& RemoteCommandCenter::shared() {
    static RemoteCommandCenter c;
    return c;
}

bool RemoteCommandCenter::isCommand(const std::string& name) {
    return name == "play" || name == "pause" || name == "togglePlayPause" || name == "nextTrack" ||
           name == "previousTrack";
}

void RemoteCommandCenter::setEnabled(const std::string& command, bool enabled) {
    // The name is checked first because operator[] creates an entry for whatever it is given.
    if (isCommand(command)) commands_[command].enabled = enabled;
}

bool RemoteCommandCenter::isEnabled(const std::string& command) const {
    auto it = commands_.find(command);
    return it != commands_.end() && it->second.enabled;
}

RemoteCommandCenter::Token RemoteCommandCenter::addTarget(const std::string& command, Handler handler) {
    // 0 stands for a refused command name.
    if (!isCommand(command)) return 0;
    const Token t = next_++;
    commands_[command].targets[t] = std::make_shared<Handler>(std::move(handler));
    return t;
}

void RemoteCommandCenter::removeTarget(Token token) {
    // Tokens come from one counter for all commands, so the token alone finds its target. An
    // unknown token removes nothing.
    for (auto& [name, c] : commands_) c.targets.erase(token);
}

std::size_t RemoteCommandCenter::targetCount(const std::string& command) const {
    auto it = commands_.find(command);
    return it == commands_.end() ? 0 : it->second.targets.size();
}

std::size_t RemoteCommandCenter::send(const std::string& command) {
    // Without remote control events being received, a command reaches nobody, whatever its
    // targets.
    if (!NowPlayingInfoCenter::shared().receivingRemoteControlEvents()) return 0;
    auto it = commands_.find(command);
    if (it == commands_.end() || !it->second.enabled) return 0;
    // Targets may remove themselves or others while the command runs.
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> snapshot(it->second.targets.begin(),
                                                                     it->second.targets.end());
    std::size_t reached = 0;
    for (auto& [token, fn] : snapshot) {
        // Looked up afresh for each target because a handler may call reset() and invalidate the
        // earlier iterator. Disabling the command midway does not stop the remaining targets;
        // removing them does.
        auto c = commands_.find(command);
        if (c == commands_.end() || !c->second.targets.count(token)) continue;
        (*fn)();
        ++reached;
    }
    return reached;
}

// The token counter starts over as well, so tokens from before must not be used again: one could
// name a new target.
void RemoteCommandCenter::reset() { *this = RemoteCommandCenter(); }

}  // namespace platform::audio
