// The players' mechanisms: the player context, events to the page, the
// audio session, loading a source (an AMR one through a WAV copy), item
// observation and seeking, and a player's release. The page surface is in
// PGAudioPlayer.cpp.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

#include "host/PTNetConnection.hpp"
#include "host/PTPathUtil.hpp"
#include "platform/AsciiText.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/ObjectRuntime.hpp"
#include "plugins/files_media/PGAudio.hpp"
#include "plugins/files_media/VoiceConverter.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::audio::AudioSession;
using platform::audio::ItemStatus;
using platform::audio::PlaybackError;
using platform::audio::PlayerItem;

namespace {

// Seek positions are sent in 600ths of a second, so 1.5 s becomes 900.
constexpr std::int32_t kSeekTimescale = 600;
constexpr std::int64_t kRateDelayMs = 100;

// An AMR source's WAV copy: "audio_<n>.wav" (n empty for the first) in the
// host's temporary folder.
constexpr const char* kWavCopyPrefix = "audio_";

// Accepts "audio_.wav" and "audio_12.wav" but not "audio_a.wav", so other files in the temporary
// folder are left alone.
bool isWavCopyName(const std::string& name) {
    const std::string prefix = kWavCopyPrefix;
    const std::string ext = ".wav";
    // The length test comes first, since a name under ten characters would make the prefix and
    // extension overlap and the substr length below wrap around.
    if (name.size() < prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    const std::string n = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hasExtension(const std::string& path, const std::string& ext) {
    return platform::asciiLower(fs::path(path).extension().string()) == ext;
}

}  // namespace

// Turns NaN, infinities and negative values into zero, so times handed to the page or used in seek
// arithmetic are ordinary numbers.
double nonNegativeFinite(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// ---------------------------------------------------------------------------
// Context

PGPlayerContext::~PGPlayerContext() {
    // Repeats the clean-up of releaseContext() for a context dropped without it. Each step
    // tolerates having run before: the timer and observer tokens are zero by then and the copy's
    // path is empty.
    if (rateTimer) platform::MainLoop::shared().cancel(rateTimer);
    if (player) player->pause();
    if (observedItem && itemObserver) observedItem->removeObserver(itemObserver);
    clearPlayingCenterInfo();
    removeRemoteCommandTargets();
    removeWavCopy();
}

void PGPlayerContext::removeWavCopy() {
    if (wavCopy.empty()) return;
    std::error_code ec;
    fs::remove(wavCopy, ec);
    wavCopy.clear();
}

void PGPlayerContext::play() {
    if (!player) return;
    player->play();
    // The start position is used once: it is zeroed before the seek, so a play after a pause goes
    // on from where it stopped.
    if (startTime >= 1) {
        const std::int64_t t = startTime;
        startTime = 0;
        if (auto audio = delegate.lock()) audio->seekPlayer(*this, static_cast<double>(t), false);
    }
    // The requested rate follows a moment after the start.
    if (rateTimer) platform::MainLoop::shared().cancel(rateTimer);
    std::weak_ptr<PGPlayerContext> weak = weakSelf();
    rateTimer = platform::MainLoop::shared().after(kRateDelayMs, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->rateTimer = 0;
        // A player paused within the 100 ms has rate zero and is left so; setting a rate would
        // start it.
        if (self->player && self->player->rate() > 0) self->player->setRate(self->playbackRate);
    });
}

// The three seconds are slack: at position 10, a buffer reaching 7 counts as enough and one
// reaching 6.9 does not.
bool PGPlayerContext::isCacheFinish() const {
    return player && player->currentItem() && buffered >= player->currentTime() - 3.0;
}

void PGPlayerContext::setPlaybackRate(double rate) {
    // An unchanged or unusable rate is ignored. For a paused player the rate is only stored, and
    // play() applies it after the next start.
    if (!std::isfinite(rate) || rate <= 0 || rate == playbackRate) return;
    playbackRate = rate;
    if (player && player->rate() > 0) {
        player->setRate(rate);
        setPlayingCenterInfoWithRate(rate);
    }
}

void PGPlayerContext::addPlayerObservers() {
    if (!player || !player->currentItem()) return;
    // Removing first keeps a single observer per context. The observed item is kept separately
    // because the player may already hold another item when the observer has to be removed.
    removePlayerObserversOnly();
    observedItem = player->currentItem();
    std::weak_ptr<PGPlayerContext> weak = weakSelf();
    itemObserver = observedItem->addObserver([weak](PlayerItem::Change change) {
        auto self = weak.lock();
        if (!self || self->isDiscard) return;
        if (auto audio = self->delegate.lock()) audio->observeItem(self, change);
    });
}

void PGPlayerContext::removePlayerObserversOnly() {
    if (observedItem && itemObserver) observedItem->removeObserver(itemObserver);
    observedItem.reset();
    itemObserver = 0;
}

// Observation ends before the item is detached, so changes caused by the removal don't reach
// observeItem().
void PGPlayerContext::removePlayerObservers() {
    if (!player || !player->currentItem()) return;
    player->pause();
    removePlayerObserversOnly();
    player->replaceCurrentItem(nullptr);
}

// ---------------------------------------------------------------------------
// Events

void PGAudio::sendEventListener(const std::string& event, const std::string& message, PGPlayerContext& context) {
    // Errors go through sendErrorEvent(), which carries a code and is not filtered for repeats.
    if (event == "error") return;
    // Repeats are judged per player: one player's event never hides another's.
    if (context.lastEvent == event) return;
    // Recorded even without a listener, so one added later doesn't hear the event until a
    // different one has come between.
    context.lastEvent = event;
    auto it = context.m_listenerList.find(event);
    if (it == context.m_listenerList.end()) return;
    auto result = SLVPluginResult::resultWithStatus(PGCommandStatusOK, message);
    result->setKeepCallback(true);
    toCallback(it->second, result);
}

void PGAudio::sendErrorEvent(int code, PGPlayerContext& context) {
    auto it = context.m_listenerList.find("error");
    if (it == context.m_listenerList.end()) return;
    auto result =
        SLVPluginResult::resultWithStatus(PGCommandStatusOK, json{{"code", code}, {"message", errorMsgWithCode(code)}});
    result->setKeepCallback(true);
    toCallback(it->second, result);
}

// ---------------------------------------------------------------------------
// Session

void PGAudio::applySessionCategory() {
    auto& session = AudioSession::shared();
    // `catType` is compared in lower case; an unknown name leaves the session's category as it
    // was.
    if (catType == "playback") session.setCategory("playback");
    else if (catType == "ambient") session.setCategory("ambient");
    else if (catType == "soloambient") session.setCategory("soloAmbient");
    else if (catType == "playandrecord") applyPlayAndRecordCategory();
}

void PGAudio::applyPlayAndRecordCategory() {
    // The recorder engine is an optional module: nothing happens without it.
    auto& rt = platform::ObjectRuntime::shared();
    const platform::ClassInfo* cls = rt.classFromString("PGRecord");
    if (!cls) return;
    const platform::MethodInfo* method = rt.findMethod(cls, "setCategory:withError:", true);
    if (!method || !method->imp) return;
    // The cast must match the signature the method was registered with, since a call through any
    // other function type is undefined.
    auto fn = reinterpret_cast<bool (*)(platform::Object*, const char*, long long, void*)>(method->imp);
    fn(nullptr, "setCategory:withError:", 1, nullptr);
}

void PGAudio::observeSessionOnce() {
    // The flag and both tokens are reset together in closeAllPlayers(), after which the next
    // player created observes again.
    if (isListenerInterruption) return;
    isListenerInterruption = true;
    auto& nc = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<PGAudio> weak = weakSelf<PGAudio>();
    interruptionToken_ = nc.addObserver(AudioSession::kInterruptionNotification, nullptr,
                                        [weak](const platform::Notification& n) {
                                            if (!n.userInfo.is_object() || n.userInfo.value("type", -1) != 1) return;
                                            // Pausing changes player state, so it is moved to the
                                            // main thread, where pauseAllPlayers() must run.
                                            platform::runOnMain([weak] {
                                                if (auto self = weak.lock()) self->pauseAllPlayers();
                                            });
                                        });
    routeChangeToken_ = nc.addObserver(
        AudioSession::kRouteChangeNotification, nullptr, [weak](const platform::Notification& n) {
            if (!n.userInfo.is_object() ||
                n.userInfo.value("reason", -1) != AudioSession::RouteChangeReason::OldDeviceUnavailable)
                return;
            platform::runOnMain([weak] {
                if (auto self = weak.lock()) self->pauseAllPlayers();
            });
        });
}

void PGAudio::pauseAllPlayers() {
    QV_ASSERT_MAIN_THREAD();
    std::vector<std::string> ids;
    for (const auto& [id, ctx] : m_pPlayerDic) ids.push_back(id);
    for (const auto& id : ids) Player_pause(json::array({id}));
}

// ---------------------------------------------------------------------------
// Loading

void PGAudio::failLoad(PGPlayerContext& context, int code) {
    // Kept so that a later play call or a newly added error listener is answered with the same
    // code.
    context.loadError = code;
    // A play that was waiting for the source hears why nothing plays.
    failPlayCall(context, code);
    sendErrorEvent(code, context);
}

void PGAudio::loadSource(PGPlayerContext& context, bool startPlaying) {
    // Raising the generation makes a conversion started for an earlier source recognise itself as
    // superseded.
    const std::uint64_t generation = ++context.generation;
    context.removeWavCopy();  // the item it belonged to is gone
    const std::string src = context.playPath;
    // A URL may hold spaces and other text a URL cannot carry as it is.
    if (src.rfind("http", 0) == 0) return attachItem(context, qv_URLEncode(src), startPlaying);

    // A relative path names a file beside the calling page.
    const auto app = appContext();
    const auto frame = JSFrameContext();
    const std::string path = PTPathUtil::h5Path2SysPath(src, frame ? frame->baseURL : "", app);
    // A path that can't be resolved gives -5, a missing or unreadable file -4.
    if (path.empty()) return failLoad(context, -5);
    std::error_code ec;
    // A file the page may not read is as good as missing.
    if (!fs::is_regular_file(path, ec) || !PTPathUtil::allowsReadPath(path, app)) return failLoad(context, -4);
    if (!hasExtension(path, ".amr")) return attachItem(context, path, startPlaying);

    // AMR plays from a WAV copy in the host's temporary folder.
    const std::string tmp = PTPathUtil::runtimeTmpPath();
    PTPathUtil::ensureDirExist(tmp);
    const std::string wav = PTPathUtil::uniqueFileNameWithPrefix(kWavCopyPrefix, "wav", tmp, true);
    context.converting = true;
    std::weak_ptr<PGAudio> weak = weakSelf<PGAudio>();
    // The strong reference keeps the context alive until the result is back on the main thread;
    // the audio object is held weakly and may go earlier.
    auto ctx = context.self();
    platform::MainLoop::shared().runInBackground([weak, ctx, generation, path, wav, startPlaying] {
        const bool ok = !wav.empty() && VoiceConverter::amrToWav(path, wav);
        platform::postToMain([weak, ctx, generation, wav, ok, startPlaying] {
            ctx->converting = false;
            auto self = weak.lock();
            const bool superseded = ctx->generation != generation;
            // Nobody will play the copy in these cases, so the file is deleted here instead of
            // being recorded for removeWavCopy().
            if (!ok || superseded || ctx->isDiscard) {
                std::error_code ec;
                fs::remove(wav, ec);
            } else {
                ctx->wavCopy = wav;  // goes with the player's item
            }
            // A superseded conversion reports nothing: the newer load gives the outcome.
            if (!self || superseded) return;
            if (ctx->isDiscard) {
                // Closed while converting: the page still hears why nothing plays.
                self->sendErrorEvent(-5, *ctx);
                // releaseContext() left only the error listener for this message; it has now
                // served.
                ctx->m_listenerList.clear();
                return;
            }
            if (!ok) return self->failLoad(*ctx, -5);
            self->attachItem(*ctx, wav, startPlaying);
        });
    });
}

void PGAudio::attachItem(PGPlayerContext& context, const std::string& url, bool startPlaying) {
    auto item = PlayerItem::itemWithURL(url);
    if (!item || !context.player) return failLoad(context, -3);
    // The item must be in place before the observers, which attach to the current item, and they
    // must be attached before playing so that no status change is missed.
    context.player->replaceCurrentItem(item);
    context.addPlayerObservers();
    if (startPlaying) {
        context.play();
    } else if (context.startTime >= 1) {
        const std::int64_t t = context.startTime;
        // Without an immediate start the position is sought now and consumed, so a later play()
        // doesn't seek again.
        context.startTime = 0;
        seekPlayer(context, static_cast<double>(t), false);
    }
}

// ---------------------------------------------------------------------------
// Item observation

void PGAudio::observeItem(const std::shared_ptr<PGPlayerContext>& ctx, PlayerItem::Change change) {
    QV_ASSERT_MAIN_THREAD();
    PGPlayerContext& c = *ctx;
    // A change may arrive after the item was detached. The check also lets the handlers below use
    // the player without testing it.
    auto item = c.player ? c.player->currentItem() : nullptr;
    if (!item) return;
    switch (change) {
    case PlayerItem::Change::Status: return itemStatusChanged(c);
    case PlayerItem::Change::LoadedTimeRanges: {
        auto ranges = item->loadedTimeRanges();
        // Only the first range counts and its end is stored: start 2 with duration 5 gives 7.
        if (!ranges.empty()) c.buffered = nonNegativeFinite(ranges.front().start + ranges.front().duration);
        // Ready only once this player's own item is.
        if (item->status() == ItemStatus::ReadyToPlay && c.isCacheFinish() && !c.ready) {
            c.ready = true;
            if (c.isNeedPlay) startIfNeeded(c);
            c.setPlayingCenterInfoWithRate(c.player->rate());
        }
        return;
    }
    case PlayerItem::Change::BufferEmpty:
        // `isNeedPlay` is left set, so playback starts again by itself when enough data has
        // arrived.
        c.ready = false;
        c.playing = false;
        sendEventListener("waiting", "", c);
        c.setPlayingCenterInfoWithRate(c.player->rate());
        return;
    case PlayerItem::Change::LikelyToKeepUp:
        if (!item->playbackBufferFull()) return;
        c.ready = true;
        if (c.isNeedPlay) startIfNeeded(c);
        return;
    case PlayerItem::Change::DidPlayToEnd: return itemDidPlayToEnd(c);
    }
}

void PGAudio::startIfNeeded(PGPlayerContext& c) {
    applySessionCategory();
    c.play();
    c.setPlayingCenterInfoWithRate(c.player->rate());
    // The flag lets several triggers, such as status and buffering, start the same playback with
    // one play event.
    if (!c.playing) {
        c.playing = true;
        sendEventListener("play", "", c);
    }
}

void PGAudio::itemStatusChanged(PGPlayerContext& c) {
    auto item = c.player->currentItem();
    switch (item->status()) {
    case ItemStatus::Unknown:
        sendErrorEvent(-99, c);
        c.setPlayingCenterInfoWithRate(0, false);
        return;
    case ItemStatus::ReadyToPlay:
        isReadyToPlay = true;
        sendEventListener("canplay", "", c);
        if (c.isNeedPlay) startIfNeeded(c);
        return;
    case ItemStatus::Failed: {
        // The code is -6 for a URL error, -5 for an AVFoundation error, and -99 for any other or
        // for none given.
        int code = -99;
        if (const auto& e = item->error()) {
            if (e->domain == PlaybackError::Domain::URL) code = -6;
            else if (e->domain == PlaybackError::Domain::AVFoundation) code = -5;
        }
        c.loadError = code;
        failPlayCall(c, code);
        sendErrorEvent(code, c);
        c.setPlayingCenterInfoWithRate(0, false);
        return;
    }
    }
}

void PGAudio::itemDidPlayToEnd(PGPlayerContext& c) {
    // An item of no length has nothing to play again: a looping player of
    // one ends as any other player does, rather than at every tick.
    const auto item = c.player->currentItem();
    const bool again = c.loop && item && item->duration() > 0;
    auto result = SLVPluginResult::resultWithStatus(PGCommandStatusOK, 0);
    if (!c.jsCallbackId.empty()) {
        // A looping player goes on: each end keeps the play call open, and
        // its last end, a stop or a close gives the final answer.
        auto answer = SLVPluginResult::resultWithStatus(PGCommandStatusOK, 0);
        answer->setKeepCallback(again);
        // The final answer takes the id out of the context first, so a later stop or close can't
        // answer the call again.
        toCallback(again ? c.jsCallbackId : std::exchange(c.jsCallbackId, std::string()), answer);
    }
    seekPlayer(c, 0, false);
    sendEventListener("ended", result->toJSONString(), c);
    if (again) {
        c.player->setRate(c.playbackRate);
        c.playing = true;
        // Because ended and play alternate, the repeat filter lets both through on each round.
        sendEventListener("play", "", c);
    } else {
        c.isNeedPlay = false;
        c.playing = false;
        c.player->pause();
    }
    c.setPlayingCenterInfoWithRate(c.player->rate());
}

void PGAudio::seekPlayer(PGPlayerContext& c, double seconds, bool withEvents) {
    if (!c.player) return;
    auto item = c.player->currentItem();
    double t = nonNegativeFinite(seconds);
    // The target is limited only when the duration is known: in a ready 10 s item, 12.5 becomes
    // 10, sent as 6000 units.
    if (item && item->status() == ItemStatus::ReadyToPlay) t = std::min(t, nonNegativeFinite(item->duration()));
    if (withEvents) sendEventListener("seeking", "", c);
    std::weak_ptr<PGPlayerContext> weak = c.weakSelf();
    std::weak_ptr<PGAudio> weakAudio = weakSelf<PGAudio>();
    c.player->seekTo(std::llround(t * kSeekTimescale), kSeekTimescale, [weak, weakAudio, withEvents](bool) {
        auto ctx = weak.lock();
        auto self = weakAudio.lock();
        if (!ctx || !self || ctx->isDiscard) return;
        if (withEvents) self->sendEventListener("seeked", "", *ctx);
        ctx->setPlayingCenterInfoWithRate(ctx->player ? ctx->player->rate() : 0);
    });
}

// ---------------------------------------------------------------------------
// Release

void PGAudio::failPlayCall(PGPlayerContext& c, int code) {
    // Emptying the id first makes a second call do nothing, so each play call fails at most once.
    if (!c.jsCallbackId.empty()) toErrorCallback(std::exchange(c.jsCallbackId, std::string()), code);
}

void PGAudio::releaseContext(PGPlayerContext& c) {
    // Set first, because observers and remote commands test it before acting. An open play call
    // isn't answered here: a caller that wants it answered must call failPlayCall() before, as the
    // id is cleared below.
    c.isDiscard = true;
    c.isNeedPlay = false;
    c.playing = false;
    if (c.rateTimer) platform::MainLoop::shared().cancel(c.rateTimer);
    c.rateTimer = 0;
    if (c.player) c.player->pause();
    c.removePlayerObservers();
    c.removeWavCopy();
    c.clearPlayingCenterInfo();
    c.removeRemoteCommandTargets();
    // A conversion still running reports the close to the "error" listener.
    if (c.converting) {
        auto keep = c.m_listenerList.find("error");
        std::map<std::string, std::string> rest;
        if (keep != c.m_listenerList.end()) rest.insert(*keep);
        c.m_listenerList = std::move(rest);
    } else {
        c.m_listenerList.clear();
    }
    c.jsCallbackId.clear();
    c.playPath.clear();
}

// Copies are recognised by name alone, so this must run while no player holds one. Returns how
// many were deleted; an unreadable folder gives 0.
std::size_t PGAudio::removeLeftoverWavCopies() {
    std::vector<fs::path> copies;
    std::error_code ec;
    for (fs::directory_iterator it(PTPathUtil::runtimeTmpPath(), ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps a failed type check from ending the loop, which watches
        // `ec`.
        std::error_code kind;
        if (it->is_regular_file(kind) && isWavCopyName(it->path().filename().string())) copies.push_back(it->path());
    }
    std::size_t removed = 0;
    // Deletion waits until the listing is done, since changing a folder while iterating it leaves
    // the results unspecified.
    for (const auto& copy : copies)
        if (fs::remove(copy, ec)) ++removed;
    return removed;
}

void PGAudio::closeAllPlayers() {
    // The map is emptied before any release, so no lookup finds a player that is half released.
    // Open play calls are dropped without an answer.
    auto players = std::move(m_pPlayerDic);
    m_pPlayerDic.clear();
    for (auto& [id, ctx] : players) releaseContext(*ctx);
    auto& nc = platform::NotificationCenter::defaultCenter();
    if (interruptionToken_) nc.removeObserver(interruptionToken_);
    if (routeChangeToken_) nc.removeObserver(routeChangeToken_);
    interruptionToken_ = routeChangeToken_ = 0;
    isListenerInterruption = false;
}
