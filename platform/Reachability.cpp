/*
 * Answers whether a host has a network path and which flag bits describe it. An answer set for a
 * host in hosts_ wins; a host without one gets bits worked out from the current device's network
 * type at each query. One mutex guards the map, and an empty name is turned away before it is
 * taken.
 */
#include "platform/Reachability.hpp"

namespace platform {

Reachability& Reachability::shared() {
    static Reachability* reachability = new Reachability();  // lives as long as the process
    return *reachability;
}

bool Reachability::canCreateReference(const std::string& hostName) const {
    if (hostName.empty()) return false;
    std::lock_guard lock(mutex_);
    auto it = hosts_.find(hostName);
    return it == hosts_.end() || it->second.referenceCreated;
}

std::optional<std::uint32_t> Reachability::flagsForHostName(const std::string& hostName) const {
    if (hostName.empty()) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        auto it = hosts_.find(hostName);
        if (it != hosts_.end()) {
            if (!it->second.referenceCreated) return std::nullopt;
            return it->second.flags;
        }
    }
    // The lock is released by now, so the device is asked without holding mutex_.
    return flagsForNetwork(Device::currentDevice().profile().network);
}

std::uint32_t Reachability::flagsForNetwork(NetworkType type) {
    switch (type) {
    case NetworkType::wifi:
        return ReachabilityFlags::Reachable;
    case NetworkType::cellular:
        return ReachabilityFlags::Reachable | ReachabilityFlags::IsWWAN;
    case NetworkType::none:
        break;
    }
    return 0;
}

void Reachability::setHostAnswer(const std::string& hostName, HostAnswer answer) {
    std::lock_guard lock(mutex_);
    hosts_[hostName] = answer;
}

void Reachability::reset() {
    std::lock_guard lock(mutex_);
    hosts_.clear();
}

}  // namespace platform
