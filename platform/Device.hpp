#pragma once
// The device: what UIDevice, UIScreen, the locale, the time zone, the network
// path and the cellular provider report, plus the accelerometer and the
// proximity sensor. Every value is a plain setting that tests change; sensor
// readings come only from `feed`.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

enum class UserInterfaceIdiom : int { phone = 0, pad = 1 };

// UIDeviceOrientation values.
enum class DeviceOrientation : int {
    unknown = 0,
    portrait = 1,
    portraitUpsideDown = 2,
    landscapeLeft = 3,
    landscapeRight = 4,
    faceUp = 5,
    faceDown = 6
};

enum class NetworkType { none, wifi, cellular };

// Radio access technology names as the telephony service reports them.
inline constexpr const char* CTRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* CTRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* CTRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* CTRadioAccessTechnologyHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* CTRadioAccessTechnologyHSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* CTRadioAccessTechnologyCDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORev0 = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevA = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevB = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* CTRadioAccessTechnologyeHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* CTRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";
inline constexpr const char* CTRadioAccessTechnologyNR = "CTRadioAccessTechnologyNR";

inline constexpr const char* UIDeviceProximityStateDidChangeNotification =
    "UIDeviceProximityStateDidChangeNotification";
inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

struct Carrier {
    std::string carrierName;
    std::string mobileCountryCode;
    std::string mobileNetworkCode;
    std::string isoCountryCode;
};

struct DeviceProfile {
    std::string name = "iPhone";
    std::string model = "iPhone";
    std::string localizedModel = "iPhone";
    std::string machine = "iPhone15,2";  // hardware model identifier
    std::string systemName = "iOS";
    std::string systemVersion = "17.0";
    // The system's own description of its version and build.
    std::string operatingSystemVersionString = "Version 17.0 (Build 21A329)";
    std::string identifierForVendor = "6F1C2B8E-3D4A-4E5F-9A7B-1C2D3E4F5A6B";
    UserInterfaceIdiom idiom = UserInterfaceIdiom::phone;
    Rect screenBounds{0, 0, 393, 852};
    double screenScale = 3;
    DeviceOrientation orientation = DeviceOrientation::portrait;
    EdgeInsets safeAreaInsets{59, 0, 34, 0};
    int userInterfaceStyle = 1;  // the appearance the user chose: 1 light, 2 dark
    std::vector<std::string> preferredLanguages{"en-US"};
    std::string localeIdentifier = "en_US";
    std::string timeZone = "UTC";
    NetworkType network = NetworkType::wifi;
    std::string wifiSSID = "HomeNetwork";
    std::string wifiBSSID = "a0:b1:c2:d3:e4:f5";
    std::string radioAccessTechnology;  // "" when not on a cellular path or unreported
    std::optional<Carrier> carrier;     // the subscriber's provider; none without a SIM
    double batteryLevel = 1.0;          // 0...1, -1 unknown
    int batteryState = 3;               // 0 unknown, 1 unplugged, 2 charging, 3 full
    std::uint64_t physicalMemory = 6ull << 30;
    int processorCount = 6;
    // What the kernel's system-control values report. Fixed values: nothing
    // reads the identity of the machine the process runs on.
    std::string hostName = "iPhone";
    std::int64_t processorFrequency = 0;  // Hz; 0 when not reported (as on phones)
    std::int64_t bootTime = 1700000000;   // seconds since 1970 of the last boot; 0 when unreadable
    double systemUptime = 86400;          // seconds since the last boot
    // Sizes of the file system that holds the home folder, in bytes; none
    // reads them from the file system of the sandbox root.
    std::optional<std::uint64_t> fileSystemSize;
    std::optional<std::uint64_t> fileSystemFreeSize;
    // Absolute paths of system files the device shows outside the sandbox
    // (e.g. a package manager's files); `fileExistsAtPath` answers from this
    // set only, never from the machine the process runs on.
    std::vector<std::string> systemFiles;
};

struct FileSystemSizes {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

class Device {
public:
    static Device& currentDevice();

    DeviceProfile profile() const;
    void setProfile(DeviceProfile profile);
    // Changes some settings in place: `device.modify([](DeviceProfile& p) { p.network = NetworkType::none; })`.
    void modify(const std::function<void(DeviceProfile&)>& change);

    // The profile's file-system sizes, each one not set read by statvfs of
    // the sandbox root; none when that read fails.
    std::optional<FileSystemSizes> fileSystemSizes() const;

    // Whether the device shows a system file at `path` (the profile's
    // `systemFiles`).
    bool fileExistsAtPath(const std::string& path) const;

    // Posts UIDeviceOrientationDidChangeNotification when the value changes.
    void setOrientation(DeviceOrientation orientation);

    // Proximity sensor. Monitoring stays off on a device without one.
    bool isProximitySensorAvailable() const;
    void setProximitySensorAvailable(bool available);
    bool isProximityMonitoringEnabled() const;
    void setProximityMonitoringEnabled(bool enabled);
    // Reads NO while monitoring is off.
    bool proximityState() const;
    // Test handle: a new reading. While monitoring is on and the state
    // changes, UIDeviceProximityStateDidChangeNotification is posted (with the
    // device as object) on the main queue.
    void feedProximity(bool near);

    // Back to the default profile, sensors off.
    void reset();

private:
    Device() = default;
    mutable std::mutex mutex_;
    DeviceProfile profile_;
    bool proximityAvailable_ = true;
    bool proximityMonitoring_ = false;
    bool proximityNear_ = false;
};

struct AccelerometerData {
    double x = 0, y = 0, z = 0;  // in g
    double timestamp = 0;        // seconds of the main loop's clock
};

// One client of the accelerometer (a motion manager): its own update
// interval and handler. Clients are independent; stopping one leaves the
// others running. A reading already queued for a client that stopped is not
// delivered.
class Accelerometer {
public:
    using Handler = std::function<void(const AccelerometerData&)>;

    Accelerometer();
    ~Accelerometer();
    Accelerometer(const Accelerometer&) = delete;
    Accelerometer& operator=(const Accelerometer&) = delete;

    static bool isAvailable();
    // Test handle.
    static void setAvailable(bool available);

    double updateInterval() const;
    void setUpdateInterval(double seconds);
    // Handler calls run on the main queue. Does nothing without a sensor.
    void startUpdates(Handler handler);
    void stopUpdates();
    bool isActive() const;

    // Test handle: one reading for every active client.
    static void feed(double x, double y, double z);
    // Number of active clients (tests).
    static std::size_t activeCount();

    struct Client;  // the state a queued reading checks before delivery

private:
    std::shared_ptr<Client> client_;
};

}  // namespace platform
