#pragma once
// Streams accelerometer readings to a page: one kept callback per reading,
// in metres per second squared with the device's sign reversed.
#include <memory>
#include <string>

#include "host/PGPlugin.hpp"

namespace platform {
class Accelerometer;
struct AccelerometerData;
}  // namespace platform

class PGAccelerometer : public PGPlugin {
public:
    static void registerClass();
    PGAccelerometer();
    ~PGAccelerometer() override;

    void start(const PGMethod& m);
    void stop(const PGMethod& m);
    void onReset() override;

    // One reading (in g) from the sensor.
    void didAccelerate(const platform::AccelerometerData& data);

    double x() const { return x_; }
    double y() const { return y_; }
    double z() const { return z_; }
    double timestamp() const { return timestamp_; }
    bool isRunning() const { return isRunning_; }
    const std::string& callbackId() const { return callbackId_; }

private:
    void stopUpdates();
    // This plugin's own client of the sensor: stopping it leaves other
    // plugins' watches running.
    std::unique_ptr<platform::Accelerometer> accelerometer_;
    double x_ = 0, y_ = 0, z_ = 0, timestamp_ = 0;
    bool isRunning_ = false;
    std::string callbackId_;
};
