#pragma once
// The process-wide environment mode and the risk gateway it selects.
//
// The mode is one 32-bit integer, 0 at start (and again after a relaunch in
// tests), written by the token task before a report and read whenever a
// gateway URL is needed. Modes 2, 3 and 4 pick the test, stable test and
// pre-release gateways over http; every other value picks production over
// https. The hosts come from `platform::ServiceEndpointSettings`, read on each
// call; its `riskGatewayURL`, when set, is the URL for every mode.
#include <cstdint>
#include <string>

namespace apsec {

class ASSCommon {
public:
    static constexpr const char* kGatewayPath = "/mgw.htm";

    static void setupEnvironmentMode(std::int32_t mode);
    static std::int32_t environmentMode();

    // The gateway URL of the current mode.
    static std::string getRPCURL();
    // The same for a given mode.
    static std::string rpcURLForMode(std::int32_t mode);
    // Registers on the default RPC client, for every call of that operation,
    // the configuration the component's senders use: the gateway URL of the
    // current mode, no network activity indicator, request bodies compressed
    // or not.
    static void registerRPCConfig(const std::string& operationType, bool requestGZip);
    // The host part of the current gateway URL (no scheme, port or path);
    // "" when the URL has none.
    static std::string getServerHost();
    // True when the OS version compares greater than "8.4.1", digit runs
    // compared as numbers.
    static bool useURLWhitelist();
    // <0, 0, >0 as `a` sorts before, with or after `b`; runs of digits compare
    // by their value, everything else by character.
    static int compareVersions(const std::string& a, const std::string& b);
};

}  // namespace apsec
