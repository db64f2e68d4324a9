#pragma once
// One reading per device attribute, as the data map and the error log ask
// for them. `internal_DeviceInfoMXXTIY` reads the platform; a test puts its
// own source behind `VevUraDDeviceInfoMXXTIY`. Every member of this base
// answers "unknown": no text (nil), 0 or false.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace apsec {

class DeviceInfoSource {
public:
    using Text = std::optional<std::string>;

    virtual ~DeviceInfoSource() = default;

    // Network status code (0...5) of the path to the host.
    virtual int getIE1(const std::string& /*hostName*/) const { return 0; }
    virtual Text getIE2() const { return std::nullopt; }  // OS version
    virtual Text getIE3() const { return std::nullopt; }  // OS name
    virtual Text getIE4() const { return std::nullopt; }  // bundle identifier
    virtual Text getIE5() const { return std::nullopt; }  // screen "width*height"
    virtual int getIE6() const { return 0; }              // device-integrity code 0...7
    virtual bool getIE7() const { return false; }         // simulator
    virtual Text carrierName() const { return std::nullopt; }
    virtual Text getIE9() const { return std::nullopt; }   // device name
    virtual Text getIE10() const { return std::nullopt; }  // vendor identifier
    virtual Text getIE11() const { return std::nullopt; }  // always ""
    virtual Text getIE12() const { return std::nullopt; }  // machine identifier
    virtual long getIE13() const { return 0; }             // processor frequency
    virtual long getIE14() const { return 0; }             // processor count
    virtual std::optional<std::uint64_t> getIE15() const { return std::nullopt; }  // file system size
    virtual std::optional<std::uint64_t> getIE16() const { return std::nullopt; }  // its free size
    virtual float getIE17() const { return 0; }            // battery level
    virtual int getIE18() const { return 0; }              // battery state
    virtual Text getIE19() const { return std::nullopt; }  // Wi-Fi BSSID
    virtual Text getIE20() const { return std::nullopt; }  // host name
    virtual Text getIE21() const { return std::nullopt; }  // machine identifier
    virtual Text getIE22() const { return std::nullopt; }  // screen width
    virtual Text getIE23() const { return std::nullopt; }  // screen height
    virtual std::uint64_t getIE24() const { return 0; }    // physical memory
    virtual Text getIE25() const { return std::nullopt; }  // bundle identifier
    virtual Text getIE26() const { return std::nullopt; }  // bundle version
    // Current Wi-Fi network information ({"SSID", "BSSID"}); none without one.
    virtual std::optional<nlohmann::json> getIE27() const { return std::nullopt; }
    virtual Text getIE29() const { return std::nullopt; }  // first preferred language
    virtual Text getIE30() const { return std::nullopt; }  // time zone description
    virtual Text getIE31() const { return std::nullopt; }  // mobile network code
    virtual Text getIE32() const { return std::nullopt; }  // mobile country code
    virtual Text getIE33() const { return std::nullopt; }  // boot time "%f"
    virtual Text getIE34() const { return std::nullopt; }  // uptime "%f"
};

}  // namespace apsec
