#pragma once
// The device attributes the data map and the error log read. Each getter
// asks the current source (the platform's, `internal_DeviceInfoMXXTIY`, by
// default) and never lets its failure escape: a text getter then answers "",
// a number getter 0, the network information none. Any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "APSecSecuritySDK/Sources/device/DeviceInfoSource.hpp"

namespace apsec {

class VevUraDDeviceInfoMXXTIY {
public:
    using Text = DeviceInfoSource::Text;

    static int getIE1(const std::string& hostName);
    static Text getIE2();
    static Text getIE3();
    static Text getIE4();
    static Text getIE5();
    static int getIE6();
    static bool getIE7();
    static Text carrierName();
    static Text getIE9();
    static Text getIE10();
    static Text getIE11();
    static Text getIE12();
    static long getIE13();
    static long getIE14();
    static std::optional<std::uint64_t> getIE15();
    static std::optional<std::uint64_t> getIE16();
    static float getIE17();
    static int getIE18();
    static Text getIE19();
    static Text getIE20();
    static Text getIE21();
    static Text getIE22();
    static Text getIE23();
    static std::uint64_t getIE24();
    static Text getIE25();
    static Text getIE26();
    static std::optional<nlohmann::json> getIE27();
    static Text getIE29();
    static Text getIE30();
    static Text getIE31();
    static Text getIE32();
    static Text getIE33();
    static Text getIE34();
    static int getIE39() { return 0; }
    static int getIE40() { return 0; }

    // Test handle: the source the getters ask (nullptr: the platform's).
    // Forgotten on a relaunch.
    static void setSourceForTesting(std::shared_ptr<const DeviceInfoSource> source);
};

}  // namespace apsec
