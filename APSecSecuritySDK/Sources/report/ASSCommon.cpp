/*
 * Keeps one process-wide mode number and works out the gateway URL from it afresh on every
 * request. Registration and host extraction both start from that URL. The mode therefore has to be
 * set before registerRPCConfig: a configuration carries the URL of the moment it was registered,
 * and a later mode change does not rewrite it. The version comparison stands apart and shares no
 * state with the rest.
 */
#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"

#include <atomic>
#include <cctype>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDDeviceInfoMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/URLText.hpp"

namespace apsec {

namespace {

// The cell is created on first use, once even when threads race for it, and the reset hook
// registered with it puts the mode back to 0.
std::atomic<std::int32_t>& modeCell() {
    static std::atomic<std::int32_t>* cell = [] {
        auto* c = new std::atomic<std::int32_t>(0);  // lives as long as the process
        testing::addProcessStateReset([c] { c->store(0); });
        return c;
    }();
    return *cell;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ASSCommon::setupEnvironmentMode(std::int32_t mode) { modeCell().store(mode); }

std::int32_t ASSCommon::environmentMode() { return modeCell().load(); }

std::string ASSCommon::getRPCURL() { return rpcURLForMode(environmentMode()); }

std::string ASSCommon::rpcURLForMode(std::int32_t mode) {
    const platform::ServiceEndpoints endpoints = platform::ServiceEndpointSettings::current();
    // This URL is returned as written, without kGatewayPath appended.
    if (!endpoints.riskGatewayURL.empty()) return endpoints.riskGatewayURL;
    switch (mode) {
        case 2: return "http://" + endpoints.riskTestHost + kGatewayPath;
        case 3: return "http://" + endpoints.riskStableTestHost + kGatewayPath;
        case 4: return "http://" + endpoints.riskPreReleaseHost + kGatewayPath;
        default: return "https://" + endpoints.riskProductionHost + kGatewayPath;
    }
}

void ASSCommon::registerRPCConfig(const std::string& operationType, bool requestGZip) {
    auto config = std::make_shared<DTRpcConfigMXXTIY>();
    config->gatewayURL = getRPCURL();
    config->networkActivityIndicatorVisible = false;
    config->requestGZip = requestGZip;
    config->operationType = operationType;
    DTRpcClientMXXTIY::defaultClient().setConfig(config, DTRpcConfigManagerMXXTIY::Global);
}

std::string ASSCommon::getServerHost() {
    const auto parts = platform::parseURLPartsAsWritten(getRPCURL());
    if (!parts) return "";
    const std::string& host = parts->host;
    // An IPv6 host without its brackets; none when they do not close.
    if (!host.empty() && host.front() == '[') return host.back() == ']' ? host.substr(1, host.size() - 2) : "";
    return host;
}

bool ASSCommon::useURLWhitelist() {
    // A missing version reads as "" and sorts first, so the answer is false. "8.4.1" itself also
    // gives false, while "8.10" gives true because 10 is greater than 4.
    return compareVersions(VevUraDDeviceInfoMXXTIY::getIE2().value_or(""), "8.4.1") > 0;
}

int ASSCommon::compareVersions(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the digit runs by value: skip leading zeros, then the
            // longer run is larger, then the first differing digit decides.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // With the zeros gone, length decides without converting to a number, so long runs
            // cannot overflow: "10" against "9" is two digits to one and gives 1.
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j)
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            // The runs were equal and both indexes already stand behind them, possibly at
            // different offsets, as after "007" and "7".
            continue;
        }
        // The casts make bytes above 127 sort after ASCII even where char is signed.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text ran out with everything equal so far, so the longer one sorts later: "8.4.1" comes
    // after "8.4".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace apsec
