#pragma once
// The connector's own answers to its lower layers (ConnectorServices): the
// tid and platform text of the device user agent, the configuration gates,
// and the log uploads of the gateway client.
#include <functional>
#include <memory>

#include "connectors/alipay/ConnectorServices.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"

namespace alipay {

class APayConnectorServices final : public ConnectorServices {
public:
    using WindowSource = std::function<std::shared_ptr<platform::UIWindow>()>;

    explicit APayConnectorServices(std::shared_ptr<APayProcessor> processor, WindowSource window = nullptr);

    // Makes a set of services over `processor` the process's implementation.
    static std::shared_ptr<APayConnectorServices> install(std::shared_ptr<APayProcessor> processor,
                                                          WindowSource window = nullptr);

    std::string tid() override;
    std::string utdid() override;
    std::string getPlatform() override;
    bool isEnableForKey(const std::string& key) override;
    bool hasProcessor() override { return processor_ != nullptr; }
    bool processLog(const Bytes& protoData, const Bytes& paramData, LogReply reply) override;
    bool processMdapLog(const Bytes& logData, LogReply reply) override;
    std::shared_ptr<platform::UIWindow> targetWindow() override;

private:
    std::shared_ptr<APayProcessor> processor_;
    WindowSource window_;
};

}  // namespace alipay
