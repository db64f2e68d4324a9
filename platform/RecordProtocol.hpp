#pragma once
// The recording engine protocol: what the recorder plugin asks of the
// engine class it finds by name ("PGRecord") in the object runtime. Classes
// conforming to it declare "QVKivRecordProtocol" and make instances that
// implement this interface.
//
// Class methods reached through the runtime (thunks as MethodInfo says):
//   authorizationStatusForRecord           "*@:"     the status text
//   setCategory:withError:                 "B@:q^@"  category 1 = play and record
//   setCategory:withOptions:withError:     "B@:qq^@"
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

inline constexpr const char* kRecordProtocol = "QVKivRecordProtocol";

// Settings keys of `createWithUrl`.
inline constexpr const char* kRecordFormatIdKey = "AVFormatIDKey";  // "lpcm" or "aac "
inline constexpr const char* kRecordSampleRateKey = "AVSampleRateKey";
inline constexpr const char* kRecordChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* kRecordBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* kRecordBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* kRecordFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* kRecordQualityKey = "AVEncoderAudioQualityKey";

class QVKivRecordProtocol {
public:
    struct Error {
        int code = 0;
        std::string message;
    };
    virtual ~QVKivRecordProtocol() = default;
    // "authorized", "notDetermined" or "denied".
    virtual std::string getAuthorizationStatus() = 0;
    // Asks the user; `done` runs on the main queue with the answer.
    virtual void requestPermission(std::function<void(bool granted)> done) = 0;
    // `url` is a file URL (or a plain path). false with `error` set when
    // the settings or the place are refused.
    virtual bool createWithUrl(const std::string& url, const nlohmann::json& settings, Error* error) = 0;
    virtual bool prepareToStart() = 0;
    // true when recording started (or resumed after a pause).
    virtual bool start() = 0;
    virtual void pause() = 0;
    // Returns once the file is complete.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
};

}  // namespace platform
