/*
 * Checks that an environment belongs to an application's lifetime and not to its address. One test
 * builds two applications in turn in the same buffer and expects default values for the second;
 * the other keeps two alive together and expects separate values.
 */
#include <cstddef>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace app_environment_tests {

namespace {

// Builds every application in one buffer, so that an application created
// after another one was destroyed gets the very same address.
alignas(std::max_align_t) unsigned char g_slot[sizeof(SLVCoreAppContext)];

// The deleter only runs the destructor, as the static buffer is not heap memory. One application
// may live here at a time: the earlier pointer must be gone before the next call.
std::shared_ptr<SLVCoreAppContext> appInTheSlot() {
    return std::shared_ptr<SLVCoreAppContext>(new (g_slot) SLVCoreAppContext(),
                                              [](SLVCoreAppContext* app) { app->~SLVCoreAppContext(); });
}

class AppEnvironmentTest : public qvtest::PlatformTest {
protected:
    void TearDown() override {
        SLVAppEnvironment::resetForTesting();
        PlatformTest::TearDown();
    }
};

TEST_F(AppEnvironmentTest, ANewApplicationAtAClosedOnesAddressStartsAfresh) {
    const SLVCoreAppContext* first = nullptr;
    {
        auto app = appInTheSlot();
        first = app.get();
        auto& env = SLVAppEnvironment::of(*app);
        env.splashClosed = true;
        env.userAgent = "closed app";
        env.statusBarMode = 2;
        EXPECT_EQ(&SLVAppEnvironment::of(*app), &env);  // one environment while it lives
        EXPECT_TRUE(SLVAppEnvironment::of(*app).splashClosed);
    }
    auto next = appInTheSlot();
    // `first` is dangling here and only compared as an address; if the addresses differed, the
    // checks below would prove nothing about reuse.
    ASSERT_EQ(next.get(), first);
    const auto& env = SLVAppEnvironment::of(*next);
    EXPECT_FALSE(env.splashClosed);
    EXPECT_EQ(env.userAgent, "");
    EXPECT_EQ(env.statusBarMode, 0);
}

TEST_F(AppEnvironmentTest, ApplicationsKeepTheirOwnEnvironments) {
    auto a = std::make_shared<SLVCoreAppContext>();
    auto b = std::make_shared<SLVCoreAppContext>();
    SLVAppEnvironment::of(*a).userAgent = "a";
    SLVAppEnvironment::of(*b).userAgent = "b";
    EXPECT_EQ(SLVAppEnvironment::of(*a).userAgent, "a");
    EXPECT_EQ(SLVAppEnvironment::of(*b).userAgent, "b");
}

}  // namespace

}  // namespace app_environment_tests
