#pragma once
// Streams accelerometer readings to a page: one kept callback per reading,
// in metres per second squared with the device's sign reversed.
#include <memory>
#include <string>

#include "host/PGCallbackStream.hpp"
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

    // Callback id at 0. Starts the readings; a second start only moves them
    // to the new callback id. Every reading answers with keep-callback; there
    // is no final answer.
    void start(const PGMethod& m);
    // Stops the readings without an answer; answers nothing itself.
    void stop(const PGMethod& m);
    void onReset() override;

    // One reading (in g) from the sensor.
    void didAccelerate(const platform::AccelerometerData& data);

    double x() const { return x_; }
    double y() const { return y_; }
    double z() const { return z_; }
    double timestamp() const { return timestamp_; }
    bool isRunning() const { return isRunning_; }
    // The callback id of the last start (kept after a stop).
    const std::string& callbackId() const { return readings_.callbackId(); }

private:
    void stopUpdates();
    // This plugin's own client of the sensor: stopping it leaves other
    // plugins' watches running.
    std::unique_ptr<platform::Accelerometer> accelerometer_;
    double x_ = 0, y_ = 0, z_ = 0, timestamp_ = 0;
    bool isRunning_ = false;
    PGCallbackStream readings_;
};
