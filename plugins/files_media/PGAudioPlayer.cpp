// The players' page surface: the Player_ methods the dispatchers reach, with
// their arguments read and their answers. The mechanisms (loading, item
// observation, events, release) are in PGAudioPlayback.cpp.
#include <algorithm>
#include <cmath>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCore.hpp"
#include "platform/AsciiText.hpp"
#include "plugins/files_media/PGAudio.hpp"

namespace PH = PGPluginParamHelper;
using nlohmann::json;
using platform::audio::AudioSession;
using platform::audio::ItemStatus;

namespace {

// A finite number, or nothing (booleans are not numbers).
std::optional<double> finiteNumber(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> finiteNumberOrText(const json& v) {
    auto d = PH::numberOrNumericString(v);
    return d && std::isfinite(*d) ? d : std::nullopt;
}

// Whole seconds of a "startTime"; fractions are dropped.
std::int64_t wholeSeconds(const json& v) {
    auto d = finiteNumber(v);
    if (!d) return 0;
    const double t = std::trunc(*d);
    if (t <= 0) return 0;
    // The cap keeps the conversion within int64 range. Otherwise 2.9 becomes 2, and negative or
    // unreadable values have become 0 already.
    return t >= 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(t);
}

// Text is not a flag: "true" reads as false, while any non-zero number such as 0.5 reads as true.
bool flag(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (auto d = finiteNumber(v)) return *d != 0;
    return false;
}

// A player id: a string, or a number as its text.
std::optional<std::string> playerId(const json& args) {
    const json* v = PH::at(args, 0);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // The number 1 and the text "1" name the same player, but 1.0 becomes "1.0" and names another.
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

}  // namespace

std::shared_ptr<PGPlayerContext> PGAudio::contextOf(const json& args) const {
    auto id = playerId(args);
    if (!id) return nullptr;
    auto it = m_pPlayerDic.find(*id);
    return it == m_pPlayerDic.end() ? nullptr : it->second;
}

// Answers null whether or not a player is made; an unreadable id or fewer than two arguments makes
// none.
SyncResult PGAudio::Player_Sync_CreatePlayer(const json& args) {
    QV_ASSERT_MAIN_THREAD();
    observeSessionOnce();
    auto id = playerId(args);
    if (args.size() < 2 || !id) return resultWithNull();
    const json options = args[1].is_object() ? args[1] : json::object();

    auto ctx = std::make_shared<PGPlayerContext>();
    ctx->delegate = weakSelf<PGAudio>();
    ctx->playPath = PH::getStringFromDict(options, "src").value_or("");
    ctx->startTime = options.contains("startTime") ? wholeSeconds(options["startTime"]) : 0;
    ctx->autoplay = options.contains("autoplay") && flag(options["autoplay"]);
    ctx->isNeedPlay = ctx->autoplay;
    ctx->loop = options.contains("loop") && flag(options["loop"]);
    const double volume = options.contains("volume") ? finiteNumber(options["volume"]).value_or(1.0) : 1.0;
    ctx->backgroundControl = options.contains("backgroundControl") && flag(options["backgroundControl"]);
    ctx->itemInfo = std::make_shared<PGPlayerItemInfo>(options, weakSelf<PGAudio>());
    if (options.contains("playbackRate")) {
        auto r = finiteNumber(options["playbackRate"]);
        if (r && *r > 0) ctx->playbackRate = *r;
    }

    // A player of the same id is replaced: its late work is dropped.
    if (auto it = m_pPlayerDic.find(*id); it != m_pPlayerDic.end()) {
        auto old = it->second;
        m_pPlayerDic.erase(it);
        // Raising the generation before the release silences a running conversion, which would
        // otherwise report -5 to the old player's error listener. The play call is failed before
        // the release, which clears its id.
        ++old->generation;
        failPlayCall(*old, -99);
        releaseContext(*old);
    }
    m_pPlayerDic[*id] = ctx;
    if (ctx->backgroundControl) ctx->configRemoteCommandCenterWithPlayerContext();

    // The category is one setting for all players of this object, and creating a player puts it
    // back to playback.
    catType = "playback";
    applySessionCategory();

    ctx->player = std::make_shared<platform::audio::Player>();
    ctx->player->setVolume(volume);
    ctx->player->setAutomaticallyWaitsToMinimizeStalling(false);
    if (!ctx->playPath.empty()) loadSource(*ctx, ctx->isNeedPlay);
    return resultWithNull();
}

void PGAudio::Player_addEventListener(const json& args) {
    auto ctx = contextOf(args);
    auto event = PH::getString(args, 1);
    auto cb = PH::getString(args, 2);
    if (!ctx || !event || !cb) return;
    // One callback per event: a later registration replaces the earlier one.
    ctx->m_listenerList[*event] = *cb;
    // Loading may fail before the page has had time to add its listener, so a stored error is
    // repeated to it.
    if (*event == "error" && ctx->loadError != 0) sendErrorEvent(ctx->loadError, *ctx);
}

void PGAudio::Player_removeEventListener(const json& args) {
    auto ctx = contextOf(args);
    auto event = PH::getString(args, 1);
    if (!ctx || !event) return;
    auto it = ctx->m_listenerList.find(*event);
    if (it == ctx->m_listenerList.end()) return;
    // sendEventListener() keeps the callback open after each event, so it has to be forgotten
    // explicitly.
    SLVCore::Instance().forgetCallback(frameID(), it->second, "listener removed");
    ctx->m_listenerList.erase(it);
}

// Starts playback and leaves the call open under `jsCallbackId`; it is answered when the item
// ends, fails, is stopped, closed or replaced by another play.
void PGAudio::Player_play(const json& args) {
    QV_ASSERT_MAIN_THREAD();
    auto ctx = contextOf(args);
    const std::string cb = PH::getString(args, 1).value_or("");
    if (!ctx) {
        if (!cb.empty()) toErrorCallback(cb, -99);
        return;
    }
    ctx->isNeedPlay = true;
    ctx->stopped = false;
    // A play still waiting for its end is replaced by this one, whatever its
    // callback id: the page opened the id twice and hears it twice.
    failPlayCall(*ctx, -99);
    ctx->jsCallbackId = cb;
    // A source that has already failed is not retried; the call gets the stored code at once.
    if (ctx->loadError != 0) return failPlayCall(*ctx, ctx->loadError);
    // With no item yet, only the wish is recorded, and item observation starts playback when the
    // item becomes ready.
    if (ctx->converting || !ctx->player->currentItem()) {
        sendEventListener("waiting", "", *ctx);
        ctx->setPlayingCenterInfoWithRate(0, false);
        return;
    }
    applySessionCategory();
    ctx->play();
    auto item = ctx->player->currentItem();
    // A player that can't go on at once reports waiting and leaves `playing` false, so
    // startIfNeeded() sends the play event when data suffices.
    if (item->status() == ItemStatus::ReadyToPlay && item->playbackLikelyToKeepUp()) {
        ctx->playing = true;
        ctx->setPlayingCenterInfoWithRate(ctx->player->rate());
        sendEventListener("play", "", *ctx);
    } else {
        sendEventListener("waiting", "", *ctx);
        ctx->setPlayingCenterInfoWithRate(0, false);
    }
}

void PGAudio::Player_pause(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx) return;
    // Cleared so that buffering doesn't restart the player. The open play call is left unanswered,
    // since playback may go on to its end.
    ctx->isNeedPlay = false;
    ctx->player->pause();
    ctx->playing = false;
    ctx->setPlayingCenterInfoWithRate(0, false);
    sendEventListener("pause", "", *ctx);
}

// Unlike Player_play(), takes no callback and keeps an open play call; it also reports play at
// once without checking the buffer.
void PGAudio::Player_resume(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx) return;
    ctx->isNeedPlay = true;
    ctx->stopped = false;
    ctx->play();
    ctx->playing = true;
    ctx->setPlayingCenterInfoWithRate(ctx->player->rate());
    sendEventListener("play", "", *ctx);
}

// Ends the play call with -99 and rewinds, but keeps the item, so a later play starts from the
// beginning without loading again.
void PGAudio::Player_stop(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx) return;
    failPlayCall(*ctx, -99);
    ctx->stopped = true;
    ctx->isNeedPlay = false;
    ctx->playing = false;
    ctx->player->pause();
    ctx->setPlayingCenterInfoWithRate(0, false);
    seekPlayer(*ctx, 0, false);
    sendEventListener("stop", "", *ctx);
}

void PGAudio::Player_close(const json& args) {
    auto id = playerId(args);
    auto ctx = contextOf(args);
    if (!ctx) return;
    // Taken out of the map first, so the id is free; the local pointer keeps the context alive
    // through the release.
    m_pPlayerDic.erase(*id);
    failPlayCall(*ctx, -99);
    releaseContext(*ctx);
}

void PGAudio::Player_seekTo(const json& args) {
    auto ctx = contextOf(args);
    const json* pos = PH::at(args, 1);
    if (!ctx || !pos || !ctx->ready) return;
    auto t = finiteNumberOrText(*pos);
    if (!t) return;
    seekPlayer(*ctx, *t, true);
}

void PGAudio::Player_setStyles(const json& args) {
    auto ctx = contextOf(args);
    auto styles = PH::getObject(args, 1);
    if (!ctx || !styles) return;
    PGPlayerContext& c = *ctx;
    const json& s = *styles;
    // Read before the source, because loading a new one consumes the start position.
    if (s.contains("startTime")) c.startTime = wholeSeconds(s["startTime"]);
    if (s.contains("autoplay") && (s["autoplay"].is_number() || s["autoplay"].is_boolean())) {
        c.autoplay = flag(s["autoplay"]);
        c.isNeedPlay = c.autoplay;
    }
    // The same source is not loaded again. For a new one the old error, readiness and buffer are
    // reset before its item is detached and the load begins.
    if (auto src = PH::getStringFromDict(s, "src"); src && *src != c.playPath) {
        c.playPath = *src;
        c.loadError = 0;
        c.ready = false;
        c.buffered = 0;
        c.removePlayerObservers();
        // Built from these styles alone, so a title or cover they leave out is not carried over
        // from the old source.
        c.itemInfo = std::make_shared<PGPlayerItemInfo>(s, weakSelf<PGAudio>());
        c.setPlayingCenterInfoDelay(true, true);
        // No direct start is asked for; when `isNeedPlay` is set, item observation starts the new
        // source once it is ready.
        loadSource(c, false);
    }
    if (s.contains("loop") && (s["loop"].is_boolean() || s["loop"].is_number())) c.loop = flag(s["loop"]);
    if (auto v = PH::getNumberFromDict(s, "volume"); v && std::isfinite(*v)) c.player->setVolume(*v);
    if (s.contains("backgroundControl") && (s["backgroundControl"].is_boolean() || s["backgroundControl"].is_number())) {
        c.backgroundControl = flag(s["backgroundControl"]);
        if (c.backgroundControl) {
            c.configRemoteCommandCenterWithPlayerContext();
        } else {
            c.clearPlayingCenterInfo();
            c.removeRemoteCommandTargets();
        }
    }
    if (s.contains("playbackRate")) {
        if (auto r = finiteNumber(s["playbackRate"])) c.setPlaybackRate(*r);
    }
}

void PGAudio::Player_playbackRate(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx) return;
    const json* v = PH::at(args, 1);
    if (!v) return;
    if (auto r = finiteNumber(*v)) ctx->setPlaybackRate(*r);
}

void PGAudio::Player_setSessionCategory(const json& args) {
    // A missing or non-text name means playback. The first argument is not read, as the category
    // isn't kept per player.
    catType = "playback";
    if (auto name = PH::getString(args, 1)) catType = platform::asciiLower(*name);
    applySessionCategory();
}

void PGAudio::Player_setRoute(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx) return;
    applyPlayAndRecordCategory();
    const json* v = PH::at(args, 1);
    auto route = v ? finiteNumberOrText(*v) : std::nullopt;
    // Only 1 lifts the override; any other, missing or unreadable route selects the speaker.
    AudioSession::shared().overrideOutputAudioPort(route && *route == 1 ? AudioSession::RouteOverride::None
                                                                        : AudioSession::RouteOverride::Speaker);
}

SyncResult PGAudio::Player_Sync_getDuration(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx || !ctx->ready || !ctx->player->currentItem()) return resultWithDouble(0);
    return resultWithDouble(nonNegativeFinite(ctx->player->currentItem()->duration()));
}

SyncResult PGAudio::Player_Sync_getPosition(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx || !ctx->ready) return resultWithDouble(0);
    return resultWithDouble(nonNegativeFinite(ctx->player->currentTime()));
}

SyncResult PGAudio::Player_Sync_getBuffered(const json& args) {
    auto ctx = contextOf(args);
    // Also zero while playback isn't wanted, even if data has been buffered.
    if (!ctx || !ctx->isNeedPlay || !ctx->ready) return resultWithDouble(0);
    return resultWithDouble(nonNegativeFinite(ctx->buffered));
}

SyncResult PGAudio::Player_Sync_getPaused(const json& args) {
    auto ctx = contextOf(args);
    // Judged by the player's rate and not by the `playing` flag; an unknown player counts as
    // paused.
    return resultWithBool(!(ctx && ctx->player && ctx->player->rate() > 0));
}

SyncResult PGAudio::Player_Sync_getVolume(const json& args) {
    auto ctx = contextOf(args);
    return resultWithDouble(ctx && ctx->player ? ctx->player->volume() : 1.0);
}

// Without a text key the whole object is returned; with one, only that value in its own type. An
// unknown player gives undefined.
SyncResult PGAudio::Player_Sync_getStyles(const json& args) {
    auto ctx = contextOf(args);
    if (!ctx) return resultWithUndefined();
    const PGPlayerContext& c = *ctx;
    json all = json::object();
    if (!c.playPath.empty()) all["src"] = c.playPath;
    if (c.itemInfo) {
        if (c.itemInfo->title) all["title"] = *c.itemInfo->title;
        if (c.itemInfo->epname) all["epname"] = *c.itemInfo->epname;
        if (c.itemInfo->singer) all["singer"] = *c.itemInfo->singer;
        if (c.itemInfo->coverImgUrl) all["coverImgUrl"] = *c.itemInfo->coverImgUrl;
    }
    all["startTime"] = c.startTime;
    all["loop"] = c.loop;
    all["autoplay"] = c.autoplay;
    all["backgroundControl"] = c.backgroundControl;
    all["volume"] = c.player ? c.player->volume() : 1.0;
    const json* key = PH::at(args, 1);
    if (!key || !key->is_string()) return resultWithJSON(all);
    static const char* const known[] = {"src",     "title", "epname",   "singer",            "coverImgUrl",
                                        "startTime", "loop", "autoplay", "backgroundControl", "volume"};
    const std::string k = key->get<std::string>();
    // A known key may still be unset, such as a title never given, and then also gives undefined.
    if (std::find(std::begin(known), std::end(known), k) == std::end(known) || !all.contains(k))
        return resultWithUndefined();
    const json& v = all[k];
    // For example `loop` is answered as a boolean, `startTime` as an integer and `volume` as a
    // double.
    if (v.is_string()) return resultWithString(v.get<std::string>());
    if (v.is_boolean()) return resultWithBool(v.get<bool>());
    if (v.is_number_integer()) return resultWithInt(v.get<long long>());
    return resultWithDouble(v.get<double>());
}
