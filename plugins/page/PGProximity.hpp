#pragma once
// Tells a page whether something is near the screen: a one-shot reading, or
// a watch that answers every change as a kept callback.
#include <cstdint>
#include <string>

#include "host/PGPlugin.hpp"

class PGProximity : public PGPlugin {
public:
    static void registerClass();
    ~PGProximity() override;

    void getCurrentProximity(const PGMethod& m);
    void start(const PGMethod& m);
    void stop(const PGMethod& m);
    void onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) override;

    bool started() const { return started_; }
    const std::string& callBackID() const { return callBackID_; }

private:
    // 0 when something is near, -1 when nothing is.
    static int currentValue();
    void startWatch();
    void stopWatch();
    void proximityChanged();

    bool started_ = false;
    std::string callBackID_;
    std::uint64_t observer_ = 0;
};
