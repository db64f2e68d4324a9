/*
 * Lets one process launch the application, tear it down and launch it again.
 * registerApplicationOnce comes first and yields the object runtime mark; launchInProcess resets
 * the shared state, sets up clock, sandbox, package and endpoints and starts a delegate;
 * endInProcessRun takes that delegate and the mark and undoes the run. The managed state lives in
 * process-wide singletons, so runs must follow one another and cannot overlap.
 */
#include "app/ProcessReset.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDelegate.hpp"
#include "app/AppMain.hpp"
#include "app/AudioDriverLines.hpp"
#include "app/DriverLines.hpp"
#include "app/LoginDriverLines.hpp"
#include "app/WeChatHostsOption.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/Bundle.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/Sandbox.hpp"
#include "platform/SystemClock.hpp"

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/services/AFServiceCenter.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "host/H5PUIToast.hpp"
#include "host/H5PUIUserTip.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/StorageManager.hpp"
#include "platform/AdSupport.hpp"
#include "platform/Alerts.hpp"
#include "platform/AppleSignIn.hpp"
#include "platform/Applications.hpp"
#include "platform/AudioPlayback.hpp"
#include "platform/CookieStore.hpp"
#include "platform/Device.hpp"
#include "platform/Keychain.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Reachability.hpp"
#include "platform/RecorderStandIn.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/ShareSheet.hpp"
#include "platform/SimulatedWallet.hpp"
#include "platform/SimulatedWeChat.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UserDefaults.hpp"
#include "plugins/commerce/share/QVFAppShareView.hpp"
#include "plugins/files_media/PXLog.hpp"

// A singleton that keeps state between launches needs a line here, or the next run sees the last
// one's values. The clock, sandbox root, package path and local server port have no line of their
// own; launchInProcess sets them after the reset.
void resetProcessState() {
    platform::MainLoop::shared().reset();
    platform::NotificationCenter::defaultCenter().reset();
    platform::UIApplication::shared().reset();
    platform::Applications::shared().reset();
    platform::SimulatedWeChat::shared().reset();
    platform::SimulatedWallet::shared().reset();
    platform::AppleSignIn::shared().reset();
    platform::recorder::Microphone::shared().reset();
    platform::audio::AudioSession::shared().reset();
    platform::audio::NowPlayingInfoCenter::shared().reset();
    platform::audio::RemoteCommandCenter::shared().reset();
    platform::Device::currentDevice().reset();
    platform::Reachability::shared().reset();
    platform::AlertTester::reset();
    platform::Pasteboard::resetAll();
    platform::UIActivityViewController::resetForTests();
    H5PUIToast::reset();
    H5PUIToast::clearShownToasts();
    SLVCore::resetForTesting();
    StorageManager::resetForTesting();
    SLVAppEnvironment::resetForTesting();
    QVUnityHandleMediator::resetForTesting();
    wechat::WXApi::resetForTests();
    wechat::WeChatIdentityHandler::resetForTests();
    alipay::AlipaySDK::defaultService()->resetForTesting();
    alipay::MQPTrackManager::shared().resetForTesting();
    alipay::AFServiceCenter::shared().resetForTesting();
    wechat::WeChatEndpointSettings::reset();
    platform::ServiceEndpointSettings::reset();
    platform::CookieStore::shared().reset();
    platform::ATTrackingManager::shared().reset();
    H5PUIUserTip::reset();
    PXLog::resetForTesting();
    QVFAppShareView::resetForTesting();
    // The risk component's caches and once-guards, and what the keychain and
    // the defaults hold in memory: a relaunch reads them afresh.
    apsec::testing::forgetProcessState();
    platform::Keychain::shared().reload();
    platform::UserDefaults::standardUserDefaults().reloadFromDisk();
    // The connector registers the risk component's device class once, when
    // it is made: a rollback of the object runtime since then took it away.
    apsec::UTDevice::registerClass();
}

std::size_t registerApplicationOnce() {
    // The static initialiser runs on the first call only, so later calls return the same mark and
    // bind no other thread. The mark is taken after the registrations, so that a rollback to it
    // leaves them in place.
    static const std::size_t mark = [] {
        platform::MainLoop::shared().bindToCurrentThread();
        registerApplicationDriverLines();
        registerApplicationClasses();
        registerRecordModule();
        return platform::ObjectRuntime::shared().mark();
    }();
    return mark;
}

std::shared_ptr<AppDelegate> launchInProcess(const std::filesystem::path& package, double secondsSince1970) {
    // The reset has to come before the settings below: it also resets the service and WeChat
    // endpoints, so running it later would wipe them.
    resetProcessState();
    platform::SystemClock::setSecondsSince1970FollowingMainLoop(secondsSince1970);
    platform::Sandbox::shared().useTemporaryRoot();
    // canonical throws when the path does not exist, so the package has to be on disk before the
    // call.
    platform::Bundle::mainBundle().setPath(std::filesystem::canonical(package));
    SLVLocalServer::shared().setPort(0);
    std::string error;
    applyWeChatHostsOption(kClosedWeChatHosts, error);
    // The package may name its own web API address here, so the override that follows has to come
    // after it. The other way round, the run would use the package's address.
    applyLoginPackageSettings();
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.wechatWebAPI = std::string(kClosedWeChatHosts) + "/";
    platform::ServiceEndpointSettings::set(endpoints);

    auto delegate = std::make_shared<AppDelegate>();
    // The object runtime and the application both know the delegate before the launch call, so
    // code that runs during the launch can find it there.
    platform::ObjectRuntime::shared().adopt(*delegate, "AppDelegate");
    platform::UIApplication::shared().setDelegate(delegate);
    delegate->didFinishLaunchingWithOptions(nlohmann::json::object());
    // Work that the launch queued on the main loop runs before the caller gets the delegate.
    platform::MainLoop::shared().runUntilIdle();
    return delegate;
}

void endInProcessRun(std::shared_ptr<AppDelegate> delegate, std::size_t mark, std::int64_t waitMs) {
    // Answers of transfers still in flight are delivered before the reset.
    platform::MainLoop::shared().settle(waitMs);
    // Drops only this function's reference. A caller that passed a copy and kept its own still
    // holds the delegate alive through the reset, so hand it over with std::move.
    delegate.reset();
    platform::UIApplication::shared().reset();
    resetProcessState();
    // The rollback follows the reset because the reset itself registers a class, the risk
    // component's device class. If that goes with the rollback, the reset at the next launch
    // registers it again.
    platform::ObjectRuntime::shared().rollback(mark);
    platform::ObjectRuntime::shared().clearLog();
    // Removed last, so that settling work and the reset still run with this run's root in place.
    platform::Sandbox::shared().removeTemporaryRoot();
}
