/*
 * Routes the page's audio calls to the member functions for players and the recorder. A dispatcher
 * has innerCall() put its prefix before the page's name and a colon after it, then looks the
 * result up in its own table of member pointers, so a page reaches only the names listed there.
 * The same unpacking, without a prefix, tells the host which callback ids a call opens. Recordings
 * and players are closed both with the frame and with the plugin.
 */
#include "plugins/files_media/PGAudio.hpp"

#include "host/QVLocalizable.hpp"
#include "platform/MainLoop.hpp"

namespace {

using AsyncMethod = void (PGAudio::*)(const nlohmann::json&);
using SyncMethod = SyncResult (PGAudio::*)(const nlohmann::json&);

// The inner methods the dispatchers reach, by the name the page gives.
const std::map<std::string, AsyncMethod>& playerMethods() {
    // Built once, on first use. A key has to be spelled exactly as innerCall() builds it: "play"
    // becomes "Player_play:". A new inner method cannot be called by a page until it has an entry
    // here.
    static const std::map<std::string, AsyncMethod> table{
        {"Player_addEventListener:", &PGAudio::Player_addEventListener},
        {"Player_removeEventListener:", &PGAudio::Player_removeEventListener},
        {"Player_play:", &PGAudio::Player_play},
        {"Player_pause:", &PGAudio::Player_pause},
        {"Player_resume:", &PGAudio::Player_resume},
        {"Player_stop:", &PGAudio::Player_stop},
        {"Player_close:", &PGAudio::Player_close},
        {"Player_seekTo:", &PGAudio::Player_seekTo},
        {"Player_setStyles:", &PGAudio::Player_setStyles},
        {"Player_playbackRate:", &PGAudio::Player_playbackRate},
        {"Player_setSessionCategory:", &PGAudio::Player_setSessionCategory},
        {"Player_setRoute:", &PGAudio::Player_setRoute},
    };
    return table;
}

const std::map<std::string, SyncMethod>& playerSyncMethods() {
    // Kept apart from the asynchronous table because these methods return a value, which gives
    // their pointers a different type.
    static const std::map<std::string, SyncMethod> table{
        {"Player_Sync_CreatePlayer:", &PGAudio::Player_Sync_CreatePlayer},
        {"Player_Sync_getDuration:", &PGAudio::Player_Sync_getDuration},
        {"Player_Sync_getPosition:", &PGAudio::Player_Sync_getPosition},
        {"Player_Sync_getBuffered:", &PGAudio::Player_Sync_getBuffered},
        {"Player_Sync_getPaused:", &PGAudio::Player_Sync_getPaused},
        {"Player_Sync_getVolume:", &PGAudio::Player_Sync_getVolume},
        {"Player_Sync_getStyles:", &PGAudio::Player_Sync_getStyles},
    };
    return table;
}

const std::map<std::string, AsyncMethod>& recorderMethods() {
    static const std::map<std::string, AsyncMethod> table{
        {"Recorder_record:", &PGAudio::Recorder_record},
        {"Recorder_pause:", &PGAudio::Recorder_pause},
        {"Recorder_stop:", &PGAudio::Recorder_stop},
    };
    return table;
}

// The inner method name and its argument array, or nothing when the first
// argument is not a string. A missing or non-array second argument is an
// empty array.
std::optional<std::pair<std::string, nlohmann::json>> innerCall(const PGMethod& m, const char* prefix) {
    if (!m.arguments.is_array() || m.arguments.empty() || !m.arguments[0].is_string()) return std::nullopt;
    nlohmann::json args = m.arguments.size() > 1 && m.arguments[1].is_array() ? m.arguments[1]
                                                                               : nlohmann::json::array();
    return std::make_pair(prefix + m.arguments[0].get<std::string>() + ":", std::move(args));
}

// The callback ids of a dispatched call, inside its inner argument array: a
// play's or a recording's answer [1], an event listener [2]. The other inner
// methods take no callback.
std::vector<PGCallbackSlot> audioCallbacks(const PGMethod& m) {
    // The empty prefix lets one function serve both dispatchers: a player's "play" is seen as
    // "play:" and the recorder's "record" as "record:".
    auto call = innerCall(m, "");
    if (!call) return {};
    const auto& [name, args] = *call;
    std::optional<PGCallbackSlot> slot;
    if (name == "play:" || name == "record:") {
        // A play or recording ends with one answer, while a listener below receives many events
        // and so is opened as a stream. An id that is missing or not text opens nothing.
        if (args.size() > 1 && args[1].is_string()) slot = PGCallbackSlot{args[1].get<std::string>(), PGAnswer::Callback};
    } else if (name == "addEventListener:") {
        if (args.size() > 2 && args[2].is_string()) slot = PGCallbackSlot{args[2].get<std::string>(), PGAnswer::Stream};
    }
    if (!slot) return {};
    return {*slot};
}

}  // namespace

void PGAudio::registerClass() {
    // The synchronous dispatcher declares no callbacks, since its answer is its return value.
    PGMethodTable<PGAudio> t;
    // The callback ids sit inside the inner argument arrays: the host opens
    // them on entry to the dispatchers (audioCallbacks).
    t.def("AudioExecMethod", &PGAudio::AudioExecMethod)
        .opens(audioCallbacks)
        .def("AudioSyncExecMethod", &PGAudio::AudioSyncExecMethod)
        .def("RecorderExecMethod", &PGAudio::RecorderExecMethod)
        .opens(audioCallbacks);
    host::registerPlugin<PGAudio>("PGAudio", std::move(t));
}

void PGAudio::AudioExecMethod(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto call = innerCall(m, "Player_");
    if (!call) return;
    auto it = playerMethods().find(call->first);
    // The report names the method as the page wrote it, without the prefix and colon. Reading the
    // first argument as text cannot fail here, because innerCall() has already checked it.
    if (it == playerMethods().end()) return reportUnknownMethod("AudioExecMethod", m.arguments[0].get<std::string>());
    (this->*(it->second))(call->second);
}

SyncResult PGAudio::AudioSyncExecMethod(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto call = innerCall(m, "Player_Sync_");
    if (!call) return SyncResult::none();
    auto it = playerSyncMethods().find(call->first);
    if (it == playerSyncMethods().end()) {
        reportUnknownMethod("AudioSyncExecMethod", m.arguments[0].get<std::string>());
        // An unknown name gives the page the same empty result as a malformed call; only the
        // report tells them apart.
        return SyncResult::none();
    }
    return (this->*(it->second))(call->second);
}

void PGAudio::RecorderExecMethod(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto call = innerCall(m, "Recorder_");
    if (!call) return;
    auto it = recorderMethods().find(call->first);
    if (it == recorderMethods().end()) return reportUnknownMethod("RecorderExecMethod", m.arguments[0].get<std::string>());
    (this->*(it->second))(call->second);
}

std::string PGAudio::errorMsgWithCode(int code) const {
    // Texts for the audio plugin's own codes. Any other code, such as -1, is left to the base
    // class.
    switch (code) {
    case -3: return QVLocalizable::devLocalizedStringForKey("The audio source cannot be played");
    case -4: return QVLocalizable::devLocalizedStringForKey("The audio file does not exist");
    case -5: return QVLocalizable::devLocalizedStringForKey("The audio file could not be read");
    case -6: return QVLocalizable::devLocalizedStringForKey("Network error");
    case -99: return QVLocalizable::devLocalizedStringForKey("Unknown error");
    default: return PGPlugin::errorMsgWithCode(code);
    }
}

// Recordings are stopped before the players are closed, and their callbacks get no answer.
void PGAudio::onOwnFrameWillClose() {
    closeRecorder();
    closeAllPlayers();
}

// Covers a plugin destroyed without its frame having closed. After a frame close the same two
// calls run a second time, so both have to cope with nothing being left.
PGAudio::~PGAudio() {
    closeRecorder();
    closeAllPlayers();
}
