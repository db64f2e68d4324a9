// The now-playing display and remote commands of the audio players.
#include <cmath>
#include <filesystem>
#include <limits>

#include "host/PTNetConnection.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/HttpClient.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/files_media/PGAudio.hpp"
#include "plugins/files_media/PGZImageCompressor.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::audio::NowPlayingInfoCenter;
using platform::audio::RemoteCommandCenter;

namespace {

// Delays only new item information; a refresh of the playback values is published at once,
// whatever its delay argument.
constexpr std::int64_t kDelayedRefreshMs = 1000;
constexpr double kCoverTimeoutSeconds = 30;

// The display's whole-number rate: never negative, and the largest integer
// for a rate past it.
long long displayedRate(double rate) {
    constexpr double kLimit = 9223372036854775807.0;  // 2^63, just past LLONG_MAX
    // Written as a negated comparison so that NaN also gives zero.
    if (!(rate > 0)) return 0;
    // The >= test keeps 2^63 itself away from the cast, which would be undefined for it. The cast
    // drops fractions: 1.5 shows as 1 and 0.5 as 0.
    return rate >= kLimit ? std::numeric_limits<long long>::max() : static_cast<long long>(rate);
}

json artworkOf(const platform::image::ImageHeader& h) {
    return json{{"width", h.orientedWidth()}, {"height", h.orientedHeight()}};
}

}  // namespace

// ---------------------------------------------------------------------------
// Item information

PGPlayerItemInfo::PGPlayerItemInfo(const json& options, std::weak_ptr<PGAudio> owner) : delegate(std::move(owner)) {
    parseInfo(options);
}

void PGPlayerItemInfo::parseInfo(const json& options) {
    if (!options.is_object()) return;
    // A missing or non-string value leaves the field unset, which later keeps the key out of the
    // display rather than showing an empty text.
    auto text = [&](const char* key, std::optional<std::string>& out) {
        auto it = options.find(key);
        if (it != options.end() && it->is_string()) out = it->get<std::string>();
    };
    text("title", title);
    text("epname", epname);
    text("singer", singer);
    text("coverImgUrl", coverImgUrl);
}

// Calls `done` once on each path: at once for no cover or a local one, later from the main loop
// for a cover fetched over the network. Callers must cope with both timings.
void PGPlayerItemInfo::getNowPlayingInfo(std::function<void(json)> done) const {
    json info = json::object();
    if (title) info["title"] = *title;
    if (epname) info["albumTitle"] = *epname;
    if (singer) info["artist"] = *singer;
    if (!coverImgUrl || coverImgUrl->empty()) return done(std::move(info));

    if (coverImgUrl->rfind("http", 0) == 0) {
        platform::HttpRequest request;
        request.url = qv_URLEncode(*coverImgUrl);
        request.timeoutSeconds = kCoverTimeoutSeconds;
        // A cover past the image pipeline's size is left out.
        request.maxResponseBytes = PGZImageCompressor::maxSourceBytes();
        // The task captures copies and not this object, so the item information may be replaced or
        // destroyed while the download runs.
        platform::MainLoop::shared().runDetached([request, info, done = std::move(done)]() mutable {
            auto response = platform::HttpClient::shared().perform(request);
            // A failed request or an undecodable picture only leaves out the artwork; the title,
            // album and artist still go to `done`.
            if (response.error.empty() && response.statusCode >= 200 && response.statusCode < 300) {
                if (auto h = platform::image::probe(response.body)) info["artwork"] = artworkOf(*h);
            }
            platform::postToMain([info = std::move(info), done = std::move(done)] { done(info); });
        });
        return;
    }

    // A local cover resolves against the calling page; a file the page may
    // not read is no cover.
    auto audio = delegate.lock();
    auto app = audio ? audio->appContext() : nullptr;
    auto frame = audio ? audio->JSFrameContext() : nullptr;
    const std::string path = PTPathUtil::h5Path2SysPath(*coverImgUrl, frame ? frame->baseURL : "", app);
    std::error_code ec;
    if (!path.empty() && fs::is_regular_file(path, ec) && PTPathUtil::allowsReadPath(path, app)) {
        if (auto h = platform::image::probe(fs::path(path))) info["artwork"] = artworkOf(*h);
    }
    done(std::move(info));
}

// ---------------------------------------------------------------------------
// Display

void PGPlayerContext::configRemoteCommandCenterWithPlayerContext() {
    // The flag marks the display as taken until clearPlayingCenterInfo() resets it, so turning
    // background control on twice publishes and installs nothing more.
    if (hasRemoteCommandCenter) return;
    hasRemoteCommandCenter = true;
    auto& center = RemoteCommandCenter::shared();
    // Targets are installed once per context, and go with the background
    // control or the player.
    if (remoteTargets.empty()) {
        // The shared center outlives players, so its targets hold weak references: a command for a
        // destroyed or discarded player does nothing, and the targets don't keep a context alive.
        std::weak_ptr<PGPlayerContext> weak = weakSelf();
        auto target = [weak](void (PGPlayerContext::*fn)()) {
            return [weak, fn] {
                if (auto self = weak.lock(); self && !self->isDiscard) ((*self).*fn)();
            };
        };
        const std::pair<const char*, void (PGPlayerContext::*)()> handlers[] = {
            {"play", &PGPlayerContext::remoteCommandPlay},
            {"pause", &PGPlayerContext::remoteCommandPause},
            {"nextTrack", &PGPlayerContext::remoteCommandNextTrack},
            {"previousTrack", &PGPlayerContext::remoteCommandPreviousTrack},
            {"togglePlayPause", &PGPlayerContext::remoteCommandTogglePlayPause},
        };
        for (const auto& [name, fn] : handlers) {
            center.setEnabled(name, true);
            remoteTargets.push_back(center.addTarget(name, target(fn)));
        }
    }
    // At creation this runs before the player exists, so the first display carries the texts with
    // zero duration, position and rate.
    setPlayingCenterInfoDelay(false, true);
}

void PGPlayerContext::removeRemoteCommandTargets() {
    auto& center = RemoteCommandCenter::shared();
    for (auto token : remoteTargets) center.removeTarget(token);
    remoteTargets.clear();
}

// Publishes the player's current values. With `newInfo` the texts and cover are built afresh;
// otherwise they are kept from what is displayed. `delay` matters only with `newInfo`. Nothing
// happens without background control.
void PGPlayerContext::setPlayingCenterInfoDelay(bool delay, bool newInfo) {
    if (!backgroundControl) return;
    auto& center = NowPlayingInfoCenter::shared();
    center.beginReceivingRemoteControlEvents();

    // No player or item publishes zeros.
    struct Playback {
        double rate = 0, duration = 0, elapsed = 0;
    };
    auto readPlayback = [](const PGPlayerContext& c) {
        Playback p;
        if (c.player && c.player->currentItem()) {
            p.rate = nonNegativeFinite(c.player->rate());
            p.duration = nonNegativeFinite(c.player->currentItem()->duration());
            p.elapsed = nonNegativeFinite(c.player->currentTime());
        }
        return p;
    };
    auto publish = [](json info, const Playback& p) {
        info["duration"] = p.duration;
        info["elapsedTime"] = p.elapsed;
        info["rate"] = displayedRate(p.rate);
        NowPlayingInfoCenter::shared().setNowPlayingInfo(std::move(info));
    };
    const Playback now = readPlayback(*this);
    auto apply = [publish, now](json info) { publish(std::move(info), now); };

    // Starting from the displayed object keeps its title and artwork, while publish() overwrites
    // the duration, elapsed time and rate.
    if (!newInfo || !itemInfo) {
        const auto& current = center.nowPlayingInfo();
        apply(current && current->is_object() ? *current : json::object());
        return;
    }
    // What lands after a clear, or after the player went, publishes nothing.
    std::weak_ptr<PGPlayerContext> weak = weakSelf();
    // The count is remembered here and raised by each clear, so an announcement begun before a
    // clear is recognised as old even if background control has been turned on again.
    const std::uint64_t generation = nowPlayingGeneration;
    auto stillCurrent = [weak, generation] {
        auto self = weak.lock();
        return self && !self->isDiscard && self->backgroundControl && self->nowPlayingGeneration == generation;
    };
    itemInfo->getNowPlayingInfo([delay, apply, publish, readPlayback, weak, stillCurrent](json info) {
        if (!stillCurrent()) return;
        if (!delay) return apply(std::move(info));
        // A delayed announcement reads the player when it lands: values read a
        // second earlier would overwrite newer refreshes with stale ones.
        platform::MainLoop::shared().after(kDelayedRefreshMs,
                                           [publish, readPlayback, weak, stillCurrent, info = std::move(info)] {
                                               // Checked a second time because the display may have
                                               // been cleared or the player released during the
                                               // wait.
                                               auto self = weak.lock();
                                               if (self && stillCurrent()) publish(info, readPlayback(*self));
                                           });
    });
}

// The rate argument is unused: the display takes the rate from the player itself.
void PGPlayerContext::setPlayingCenterInfoWithRate(double /*rate*/) { setPlayingCenterInfoDelay(true, false); }

void PGPlayerContext::setPlayingCenterInfoWithRate(int /*rate*/, bool delay) { setPlayingCenterInfoDelay(delay, false); }

void PGPlayerContext::clearPlayingCenterInfo() {
    // Raised before the early return, so pending announcements are dropped even when the display
    // was not taken.
    ++nowPlayingGeneration;
    if (!hasRemoteCommandCenter) return;
    hasRemoteCommandCenter = false;
    auto& center = NowPlayingInfoCenter::shared();
    center.endReceivingRemoteControlEvents();
    center.setNowPlayingInfo(std::nullopt);
}

// ---------------------------------------------------------------------------
// Remote commands

void PGPlayerContext::remoteCommandPlay() {
    // `isNeedPlay` records the wish to play, which lets item observation start playback later when
    // the buffer is still empty. Setting `playing` keeps that later start from sending a second
    // play event.
    isNeedPlay = true;
    play();
    playing = true;
    setPlayingCenterInfoWithRate(player ? player->rate() : 0);
    if (auto audio = delegate.lock()) audio->sendEventListener("play", "", *this);
}

void PGPlayerContext::remoteCommandPause() {
    isNeedPlay = false;
    playing = false;
    if (player) player->pause();
    setPlayingCenterInfoWithRate(0);
    if (auto audio = delegate.lock()) audio->sendEventListener("pause", "", *this);
}

// Track changes are left to the page: only the event is sent, and the player goes on unchanged.
void PGPlayerContext::remoteCommandNextTrack() {
    if (auto audio = delegate.lock()) audio->sendEventListener("next", "", *this);
}

void PGPlayerContext::remoteCommandPreviousTrack() {
    if (auto audio = delegate.lock()) audio->sendEventListener("prev", "", *this);
}

void PGPlayerContext::remoteCommandTogglePlayPause() {
    // Decided by the wish to play and not by the rate, so a player still waiting for data is
    // paused by a toggle.
    if (isNeedPlay) remoteCommandPause();
    else remoteCommandPlay();
}
