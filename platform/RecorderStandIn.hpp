#pragma once
// The simulated microphone and recording engine: the class "PGRecord",
// conforming to QVKivRecordProtocol, that a packaged recording module would
// provide. What the microphone hears (a tone or an audio file) and the
// user's answer to the permission request are scripted.
//
// Recording writes real audio on a background queue as the main loop's
// virtual clock moves: the file and its header exist when `start` returns,
// samples follow the clock, and `stop` returns when the file is complete.
// Files by settings and extension:
// - "aac " format id (or a .aac/.m4a name): AAC through FFmpeg, encoded as it
//   is recorded and complete at stop (empty when nothing was recorded)
// - a .caf name: a 4096-byte CAF header, then 16-bit little-endian PCM
// - anything else: a 16-bit PCM WAV file
// Sample rates outside 8000–48000 and channel counts other than 1 or 2 are
// refused at `createWithUrl` (error 1 "Parameter error").
#include <filesystem>
#include <optional>
#include <string>

namespace platform::recorder {

enum class Permission { Granted, NotDetermined, Denied };

class Microphone {
public:
    static Microphone& shared();
    // The status engines report, and what a request answers when it is not
    // determined (the answer then becomes the status).
    void setPermission(Permission permission, bool grantOnRequest);
    Permission permission() const;
    bool grantOnRequest() const;
    void setPermissionAfterRequest(bool granted);
    // What recordings hear: a sine tone, or an audio file any FFmpeg
    // demuxer reads (played in a loop).
    void hearTone(double hz);
    void hearFile(const std::filesystem::path& file);
    double toneHz() const;
    std::optional<std::filesystem::path> file() const;
    // Granted, a 440 Hz tone.
    void reset();

private:
    Microphone() = default;
    struct State;
    State& state() const;
};

// Registers "PGRecord" and its protocol with the object runtime (again
// after a runtime rollback).
void registerRecordStandIn();

inline constexpr int kCafHeaderBytes = 4096;

}  // namespace platform::recorder
