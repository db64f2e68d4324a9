#pragma once
// What the connector's lower layers (tools, tracker) need from its upper
// layers: the device's terminal id and platform text, the configuration
// gates, the gateway client's log uploads and the facade's window. The upper
// layers install one implementation for the process; until they do, a quiet
// default answers "nothing there" (no tid, gates off, no gateway client, no
// window; the device identifier still comes from the risk component) so the
// lower layers work alone. Any thread may call `current`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {
class UIWindow;
}

namespace alipay {

class ConnectorServices {
public:
    using Bytes = std::vector<std::uint8_t>;
    // The gateway client's answer to a log upload (a reply dictionary).
    using LogReply = std::function<void(const nlohmann::json& reply)>;

    virtual ~ConnectorServices() = default;

    // The device's terminal id (empty when none is stored).
    virtual std::string tid() = 0;
    // The device identifier.
    virtual std::string utdid() = 0;
    // The hardware model text of the device, made safe for the log header.
    virtual std::string getPlatform() = 0;
    // A configuration gate, e.g. "deg_log_mcgw".
    virtual bool isEnableForKey(const std::string& key) = 0;

    // Whether the facade has a gateway client (its `processor`).
    virtual bool hasProcessor() = 0;
    // The gateway client's framed log upload of the protocol piece and the
    // log data. `reply` runs once, on any thread. False when no request was
    // made (no client); then `reply` never runs.
    virtual bool processLog(const Bytes& protoData, const Bytes& paramData, LogReply reply) = 0;
    // The gateway client's raw log upload of `logData`; same contract.
    virtual bool processMdapLog(const Bytes& logData, LogReply reply) = 0;

    // The facade's presentation window, or nullptr when none is set.
    virtual std::shared_ptr<platform::UIWindow> targetWindow() = 0;

    // The process's implementation; never null (the quiet default when none
    // was installed).
    static std::shared_ptr<ConnectorServices> current();
    // Installs `services` (nullptr puts the quiet default back).
    static void set(std::shared_ptr<ConnectorServices> services);
};

}  // namespace alipay
