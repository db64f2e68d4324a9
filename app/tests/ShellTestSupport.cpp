/*
 * Builds the fixture that tests launch a shell on: SetUp clears shared host and platform state and
 * writes a default package, launch() starts a delegate on whatever package was written last, and
 * vc() reads that delegate's controller. The free functions change the shared device profile or
 * build a manifest, so call them before launch() when startup has to see the result.
 */
#include "app/tests/ShellTestSupport.hpp"

#include <fstream>

#include "app/AppDelegate.hpp"
#include "app/AppMain.hpp"
#include "app/ViewController.hpp"
#include "host/H5PUIToast.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/AdSupport.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/UIApplication.hpp"

void ShellTest::SetUp() {
    qvtest::PlatformTest::SetUp();
    SLVCore::resetForTesting();
    platform::ATTrackingManager::shared().reset();
    H5PUIToast::clearShownToasts();
    registerApplicationClasses();
    // A shortcut starts the loopback server: on a free port, never on another run's.
    SLVLocalServer::shared().setPort(0);
    writePackage(manifestWith({{"statusBarStyle", "dark"}, {"orientations", {"portrait-primary"}}}));
}

// Drops the fixture's delegate before the shared objects are reset, and restores the default port
// after the stop, since SetUp's port 0 would otherwise stay set in the shared server.
void ShellTest::TearDown() {
    delegate.reset();
    platform::UIApplication::shared().reset();
    SLVCore::resetForTesting();
    SLVLocalServer::shared().stop();
    SLVLocalServer::shared().setPort(SLVLocalServer::kDefaultPort);
    qvtest::PlatformTest::TearDown();
}

void ShellTest::writePackage(const nlohmann::json& manifest) {
    const auto pkg = root / "package";
    std::filesystem::create_directories(pkg / "www");
    // Each stream is a temporary, closed when its statement ends, so both files are complete
    // before the bundle points at them; a second call overwrites the first manifest.
    std::ofstream(pkg / "www" / "manifest.json") << manifest.dump();
    std::ofstream(pkg / "features.json") << "{}";
    platform::Bundle::mainBundle().setPath(pkg);
}

std::shared_ptr<AppDelegate> ShellTest::launch(const nlohmann::json& options) {
    delegate = std::make_shared<AppDelegate>();
    platform::ObjectRuntime::shared().adopt(*delegate, "AppDelegate");
    platform::UIApplication::shared().setDelegate(delegate);
    delegate->didFinishLaunchingWithOptions(options);
    return delegate;
}

// Null until launch() has run.
std::shared_ptr<ViewController> ShellTest::vc() const { return delegate ? delegate->h5ViewContoller() : nullptr; }

void setSystemMajorVersion(int major) {
    platform::Device::currentDevice().modify(
        [&](platform::DeviceProfile& p) { p.systemVersion = std::to_string(major) + ".0"; });
}

void setScreenSize(double width, double height) {
    platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.screenBounds = {0, 0, width, height}; });
}

void setPadIdiom() {
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.idiom = platform::UserInterfaceIdiom::pad; });
}

nlohmann::json manifestWith(const nlohmann::json& plus, const std::string& id) {
    return {{"id", id}, {"name", "Test"}, {"version", "1.0.0"}, {"launchPage", "index.html"}, {"settings", plus}};
}
