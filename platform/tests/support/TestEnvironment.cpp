/*
 * Puts the shared platform objects back to a known state around a test, so that what one test
 * leaves behind does not reach the next. SetUp resets them and then opens a temporary sandbox
 * root; TearDown finishes queued work before it removes that root.
 */
#include "platform/tests/support/TestEnvironment.hpp"

#include <cstdlib>

#include "platform/Alerts.hpp"
#include "platform/Applications.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Reachability.hpp"
#include "platform/Sandbox.hpp"
#include "platform/SystemClock.hpp"
#include "platform/UIApplication.hpp"

namespace qvtest {

void PlatformTest::SetUp() {
    platform::MainLoop::shared().reset();
    platform::NotificationCenter::defaultCenter().reset();
    platform::UIApplication::shared().reset();
    platform::Applications::shared().reset();
    platform::Device::currentDevice().reset();
    platform::SystemClock::useRealTime();
    platform::Reachability::shared().reset();
    platform::AlertTester::reset();
    root = platform::Sandbox::shared().useTemporaryRoot();
}

void PlatformTest::TearDown() {
    // Queued work runs first, while the temporary root still exists for tasks that use it.
    platform::MainLoop::shared().runUntilIdle();
    platform::MainLoop::shared().reset();
    platform::Sandbox::shared().removeTemporaryRoot();
}

std::filesystem::path sourceDir() {
    const char* dir = std::getenv("QV_SOURCE_DIR");
    // An unset variable falls back to the working directory; one set to "" gives an empty path.
    return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

}  // namespace qvtest
