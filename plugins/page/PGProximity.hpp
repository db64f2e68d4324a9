#pragma once
// Tells a page whether something is near the screen: a one-shot reading, or
// a watch that answers every change as a kept callback.
#include <cstdint>
#include <string>

#include "host/PGCallbackStream.hpp"
#include "host/PGPlugin.hpp"

// Answer codes of the proximity plugin; their message is the host's text for
// the code (`errorMsgWithCode`).
enum class ProximityCode {
    NoSensor = -3,  // the device has no proximity sensor
};

class PGProximity : public PGPlugin {
public:
    static void registerClass();
    ~PGProximity() override;

    // Callback id at 0 for every method that answers.
    // One answer: 0 (something near) or -1 (nothing near), or NoSensor.
    void getCurrentProximity(const PGMethod& m);
    // Starts the watch (a second start only moves it to the new callback
    // id): every change answers with keep-callback; NoSensor ends it.
    void start(const PGMethod& m);
    // Ends the watch without an answer; answers nothing itself.
    void stop(const PGMethod& m);
    // Only this plugin's own page closing ends its watch.
    void onOwnFrameWillClose() override;

    bool started() const { return started_; }
    std::string callBackID() const { return watch_.isOpen() ? watch_.callbackId() : std::string(); }

private:
    // 0 when something is near, -1 when nothing is.
    static int currentValue();
    void startWatch();
    void stopWatch();
    void proximityChanged();

    bool started_ = false;
    PGCallbackStream watch_;
    std::uint64_t observer_ = 0;
};
