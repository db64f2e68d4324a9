#pragma once
// The device attributes as the platform reports them: the device profile
// (platform/Device.hpp), the main bundle, the system clock and the network
// path. Every attribute is read afresh on each call. The machine's own
// identity is never read: system-control values come from the profile.
#include <cstdint>
#include <optional>
#include <string>

#include "APSecSecuritySDK/Sources/device/DeviceInfoSource.hpp"

namespace apsec {

class internal_DeviceInfoMXXTIY : public DeviceInfoSource {
public:
    static const internal_DeviceInfoMXXTIY& shared();

    int getIE1(const std::string& hostName) const override;
    Text getIE2() const override;
    Text getIE3() const override;
    Text getIE4() const override;
    Text getIE5() const override;
    int getIE6() const override;
    bool getIE7() const override;
    Text carrierName() const override;
    Text getIE9() const override;
    Text getIE10() const override;
    Text getIE11() const override;
    Text getIE12() const override;
    long getIE13() const override;
    long getIE14() const override;
    std::optional<std::uint64_t> getIE15() const override;
    std::optional<std::uint64_t> getIE16() const override;
    float getIE17() const override;
    int getIE18() const override;
    Text getIE19() const override;
    Text getIE20() const override;
    Text getIE21() const override;
    Text getIE22() const override;
    Text getIE23() const override;
    std::uint64_t getIE24() const override;
    Text getIE25() const override;
    Text getIE26() const override;
    std::optional<nlohmann::json> getIE27() const override;
    Text getIE29() const override;
    Text getIE30() const override;
    Text getIE31() const override;
    Text getIE32() const override;
    Text getIE33() const override;
    Text getIE34() const override;

    // Description of the device's time zone: "<name> (GMT+8) offset 28800".
    static std::string getIE42();
    // Boot time: whole seconds since 1970 as "%f"; "-1.000000" when the read
    // fails or gives 0.
    static std::string getIE43();
    // System uptime in seconds, "%f".
    static std::string getIE44();
    // A system-control text by name ("hw.machine", "kern.hostname"); "" for
    // a name the system does not know.
    static std::string getIE45(const std::string& name);
    // The integer system control {hardware, n} (3 processor count, 15
    // processor frequency); 0 when the read fails.
    static long getIE46(int n);

    // The machine identifier names a simulator: it ends in "86" or is "x86_64".
    static bool isSimulatorMachine(const std::string& machine);
    // The integrity code of a probe's finding bits (not on a simulator).
    static int integrityCodeForFindings(std::uint32_t findings);
};

}  // namespace apsec
