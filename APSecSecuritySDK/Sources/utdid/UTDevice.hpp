#pragma once
// The device identifier every caller of the system reads: 24 Base64
// characters, stable across relaunches and across the loss of either the
// preferences or the identifier store. Never nothing: 24 "e" when no
// identifier can be made, 24 "f" when none is found. Any thread may call.
//
// The class is registered with the object runtime as "UTDevice"; below the
// page layer the runtime has no string objects, so `utdid` is reached by
// name through the typed hook attached to the class under kUtdidHook.
#include <functional>
#include <string>

namespace platform {
class ClassInfo;
}

namespace apsec {

class UTDevice {
public:
    static constexpr const char* kClassName = "UTDevice";
    static constexpr const char* kUtdidHook = "utdid";
    // What the class attachment kUtdidHook holds.
    struct UtdidHook {
        std::function<std::string()> utdid;
    };

    static std::string utdid();
    // True when both are non-empty; no other effect.
    static bool setAppkey(const std::string& appKey, const std::string& secret);
    static std::string aid(const std::string& /*appName*/, const std::string& /*token*/) { return {}; }
    static void aidAsync(const std::string& /*appName*/, const std::string& /*token*/) {}

    // Registers the class and its hook (again after a runtime rollback).
    static platform::ClassInfo* registerClass();

    static constexpr const char* kFailed = "eeeeeeeeeeeeeeeeeeeeeeee";
    static constexpr const char* kMissing = "ffffffffffffffffffffffff";
};

}  // namespace apsec
