/*
 * Answers the lower layers by forwarding: the tid and platform text come from UIDeviceAPEX, the
 * utdid and the switches from APConfig, and log uploads go to the gateway client held here.
 * install must run before the lower layers can reach these answers, since it is what hands the
 * object to ConnectorServices.
 */
#include "connectors/alipay/gateway/APayConnectorServices.hpp"

#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/gateway/UIDeviceAPEX.hpp"

namespace alipay {

APayConnectorServices::APayConnectorServices(std::shared_ptr<APayProcessor> processor, WindowSource window)
    : processor_(std::move(processor)), window_(std::move(window)) {}

std::shared_ptr<APayConnectorServices> APayConnectorServices::install(std::shared_ptr<APayProcessor> processor,
                                                                      WindowSource window) {
    auto services = std::make_shared<APayConnectorServices>(std::move(processor), std::move(window));
    ConnectorServices::set(services);
    return services;
}

// A missing tid comes back as an empty text.
std::string APayConnectorServices::tid() { return UIDeviceAPEX::tid().value_or(""); }

std::string APayConnectorServices::utdid() { return APConfig::utdid(); }

std::string APayConnectorServices::getPlatform() { return UIDeviceAPEX::getPlatform(); }

bool APayConnectorServices::isEnableForKey(const std::string& key) { return APConfig::shared().isEnableForKey(key); }

bool APayConnectorServices::processLog(const Bytes& protoData, const Bytes& paramData, LogReply reply) {
    // Without a processor the reply callback is dropped uncalled. True means only that the upload
    // was handed over, not that it succeeded.
    if (!processor_) return false;
    processor_->processLog(protoData, paramData, std::move(reply));
    return true;
}

bool APayConnectorServices::processMdapLog(const Bytes& logData, LogReply reply) {
    if (!processor_) return false;
    processor_->processMdapLog(logData, std::move(reply));
    return true;
}

std::shared_ptr<platform::UIWindow> APayConnectorServices::targetWindow() { return window_ ? window_() : nullptr; }

}  // namespace alipay
