/*
 * Keeps the one services object of the process behind a mutex and hands out shared ownership of
 * it. Until an implementation is set, a fallback is created on first request.
 */
#include "connectors/alipay/ConnectorServices.hpp"

#include <mutex>

#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"

namespace alipay {

namespace {

class QuietServices final : public ConnectorServices {
public:
    std::string tid() override { return {}; }
    std::string utdid() override { return apsec::UTDevice::utdid(); }
    std::string getPlatform() override { return {}; }
    bool isEnableForKey(const std::string&) override { return false; }
    bool hasProcessor() override { return false; }
    // False tells the caller that `reply` was dropped and will not run.
    bool processLog(const Bytes&, const Bytes&, LogReply) override { return false; }
    bool processMdapLog(const Bytes&, LogReply) override { return false; }
    std::shared_ptr<platform::UIWindow> targetWindow() override { return nullptr; }
};

std::mutex& servicesMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ConnectorServices>& installed() {
    static std::shared_ptr<ConnectorServices> s;
    return s;
}

}  // namespace

std::shared_ptr<ConnectorServices> ConnectorServices::current() {
    std::lock_guard<std::mutex> lock(servicesMutex());
    // Runs under the lock, so simultaneous first callers get the same object; it also refills the
    // slot after set(nullptr).
    if (!installed()) installed() = std::make_shared<QuietServices>();
    // The returned copy keeps its object alive for the caller even if `set` replaces it meanwhile.
    return installed();
}

void ConnectorServices::set(std::shared_ptr<ConnectorServices> services) {
    std::lock_guard<std::mutex> lock(servicesMutex());
    installed() = std::move(services);
}

}  // namespace alipay
