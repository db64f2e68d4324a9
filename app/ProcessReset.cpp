#include "app/ProcessReset.hpp"

#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "host/H5PUIToast.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/StorageManager.hpp"
#include "platform/Alerts.hpp"
#include "platform/AppleSignIn.hpp"
#include "platform/Applications.hpp"
#include "platform/AudioPlayback.hpp"
#include "platform/Device.hpp"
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
    platform::ServiceEndpointSettings::reset();
}
