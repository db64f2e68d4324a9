#pragma once
// A launched shell on a small package written per test.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

class AppDelegate;
class ViewController;

class ShellTest : public qvtest::PlatformTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes www/manifest.json (and an empty feature list) into a fresh package.
    void writePackage(const nlohmann::json& manifest);
    // Launches a delegate on the package, as the system does.
    std::shared_ptr<AppDelegate> launch(const nlohmann::json& options = nlohmann::json::object());

    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<ViewController> vc() const;
};

// Device settings the shell reads.
void setSystemMajorVersion(int major);
void setScreenSize(double width, double height);
void setPadIdiom();

nlohmann::json manifestWith(const nlohmann::json& plus, const std::string& id = "Quorvel");
