#pragma once
// The network path to a host as SCNetworkReachability reports it: whether a
// reference can be made for a host name, and the flag bits of the path.
// By default every host answers the flags of the device's network type
// (platform/Device.hpp); a test sets the answer for one host. Any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Device.hpp"

namespace platform {

// SCNetworkReachabilityFlags bits.
namespace ReachabilityFlags {
inline constexpr std::uint32_t TransientConnection = 1u << 0;
inline constexpr std::uint32_t Reachable = 1u << 1;
inline constexpr std::uint32_t ConnectionRequired = 1u << 2;
inline constexpr std::uint32_t ConnectionOnTraffic = 1u << 3;
inline constexpr std::uint32_t InterventionRequired = 1u << 4;
inline constexpr std::uint32_t ConnectionOnDemand = 1u << 5;
inline constexpr std::uint32_t IsLocalAddress = 1u << 16;
inline constexpr std::uint32_t IsDirect = 1u << 17;
inline constexpr std::uint32_t IsWWAN = 1u << 18;
}  // namespace ReachabilityFlags

class Reachability {
public:
    static Reachability& shared();

    // What one host answers.
    struct HostAnswer {
        bool referenceCreated = true;         // false: no reference can be made for the name
        std::optional<std::uint32_t> flags;   // none: the flags cannot be read
    };

    // False for an empty name or a host set so.
    bool canCreateReference(const std::string& hostName) const;
    // The host's set answer, else the flags of the device's network type.
    // None when the flags cannot be read or there is no reference.
    std::optional<std::uint32_t> flagsForHostName(const std::string& hostName) const;
    // Wi-Fi: reachable; cellular: reachable over WWAN; none: no flags.
    static std::uint32_t flagsForNetwork(NetworkType type);

    // Test handles.
    void setHostAnswer(const std::string& hostName, HostAnswer answer);
    void reset();

private:
    Reachability() = default;
    mutable std::mutex mutex_;
    std::map<std::string, HostAnswer> hosts_;
};

}  // namespace platform
