#pragma once
// Test fixture: a fresh sandbox, main loop, notification centre and
// application object for each test.
#include <filesystem>

#include <gtest/gtest.h>

namespace qvtest {

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path root;
};

// The source tree (for fixtures checked in beside the tests).
std::filesystem::path sourceDir();

}  // namespace qvtest
