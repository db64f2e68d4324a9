#pragma once
// The network path to one host, classified into the network status codes:
// 0 not reachable (or unreadable flags), 1 Wi-Fi, 2 cellular without a
// reported technology, 3 LTE, 4 other cellular (3G), 5 Edge, GPRS or CDMA 1x.
#include <cstdint>
#include <memory>
#include <string>

namespace apsec {

class VevUraDReachabilityMXXTIY {
public:
    enum Status : int { NotReachable = 0, WiFi = 1, Cellular = 2, CellularLTE = 3, Cellular3G = 4, Cellular2G = 5 };

    // None when no reference can be made for the name.
    static std::unique_ptr<VevUraDReachabilityMXXTIY> reachabilityWithHostName(const std::string& hostName);
    ~VevUraDReachabilityMXXTIY();

    // The code of the current flags; 0 when they cannot be read.
    int currentReachabilityStatus() const;
    int networkStatusForFlags(std::uint32_t flags) const;
    // 1 when reachable and direct, else 0.
    int localWiFiStatusForFlags(std::uint32_t flags) const;

    // Change notification: nothing is delivered beyond the registration.
    // False when already started.
    bool startNotifier();
    void stopNotifier();

    bool localWiFiRef = false;

private:
    explicit VevUraDReachabilityMXXTIY(std::string hostName) : hostName_(std::move(hostName)) {}
    std::string hostName_;
    bool notifying_ = false;
};

}  // namespace apsec
