/*
 * Checks that QVAdSupport hands out the advertising identifier when tracking is authorised, or on
 * the older system version without asking. Both tests plant a known identifier in the shared
 * ASIdentifierManager, set up the shared ATTrackingManager, then compare the answer and the number
 * of permission requests. The first walks a table of cases that must not prompt; the second
 * follows an undecided status through the prompt.
 */
#include <gtest/gtest.h>

#include "app/QVAdSupport.hpp"
#include "app/tests/ShellTestSupport.hpp"
#include "platform/AdSupport.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Views.hpp"

namespace qv_ad_support_tests {

namespace {
constexpr const char* kIdentifier = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
}

TEST_F(ShellTest, AdvertisingIdentifierOnlyWhenTrackingIsAuthorised) {
    platform::ASIdentifierManager::shared().setAdvertisingIdentifier(kIdentifier);
    auto& tracking = platform::ATTrackingManager::shared();
    struct Row {
        int os;
        long long status;
        std::string answer;
    };
    // On version 13 even an undecided status yields the identifier; on 17 only Authorized does.
    const std::vector<Row> rows = {
        {17, platform::ATTrackingManagerAuthorizationStatusAuthorized, kIdentifier},
        {17, platform::ATTrackingManagerAuthorizationStatusDenied, ""},
        {17, platform::ATTrackingManagerAuthorizationStatusRestricted, ""},
        {17, 7, ""},  // a status this build does not know
        {13, platform::ATTrackingManagerAuthorizationStatusNotDetermined, kIdentifier},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.os) + "/" + std::to_string(row.status));
        tracking.reset();
        setSystemMajorVersion(row.os);
        tracking.setTrackingAuthorizationStatus(row.status);
        EXPECT_EQ(QVAdSupport::getIdfaIndentify(), row.answer);
        EXPECT_EQ(tracking.requestCount(), 0);
    }
}

TEST_F(ShellTest, UndecidedTrackingAsksAndAnswersEmptyForThatCall) {
    platform::ASIdentifierManager::shared().setAdvertisingIdentifier(kIdentifier);
    auto& tracking = platform::ATTrackingManager::shared();
    tracking.setPromptAnswer(platform::ATTrackingManagerAuthorizationStatusAuthorized);
    // This call returns before the prompt is answered, so it has nothing to give yet.
    EXPECT_EQ(QVAdSupport::getIdfaIndentify(), "");
    EXPECT_EQ(tracking.requestCount(), 1);
    platform::MainLoop::shared().runUntilIdle();  // the user allows tracking
    EXPECT_EQ(QVAdSupport::getIdfaIndentify(), kIdentifier);
    // Still 1: the second read finds the status decided and does not ask again.
    EXPECT_EQ(tracking.requestCount(), 1);
}

}  // namespace qv_ad_support_tests
