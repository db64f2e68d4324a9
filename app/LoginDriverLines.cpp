/*
 * Gives a scripted run control of two login inputs: the wall clock, through a registered line
 * handler, and the WeChat web API address, read from the package's Info.plist. The two paths share
 * nothing. A bad clock value fails its line, while a bad address is only reported on stderr and
 * the endpoint in force stays.
 */
#include "app/LoginDriverLines.hpp"

#include <cmath>
#include <iostream>

#include "host/HeadlessDriver.hpp"
#include "platform/Bundle.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/SystemClock.hpp"

using nlohmann::json;

namespace {
namespace logindriver_detail {

constexpr const char* kWebAPISetting = "WeChatWebAPI";

bool runClockLine(HeadlessDriver& d, json& line) {
    const json& value = line["clock"];
    // is_number has to come first, since get<double> throws on a JSON string or null. Zero passes;
    // -1 is refused.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0) {
        d.fail(R"("clock" takes seconds since 1970, a number from 0)");
        return false;
    }
    platform::SystemClock::setSecondsSince1970FollowingMainLoop(value.get<double>());
    d.writeLine({{"clock", value}});
    return true;
}

void applyPackageWebAPI() {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto it = info.find(kWebAPISetting);
    if (it == info.end()) return;
    auto url = it->is_string() ? platform::serviceURL(it->get<std::string>()) : std::nullopt;
    if (!url) {
        std::cerr << json{{"error", std::string("the package's ") + kWebAPISetting +
                                        " is not an https URL or a loopback http URL"}}.dump()
                  << "\n";
        return;
    }
    // Copying the current settings and changing one field keeps the other endpoints as they were.
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.wechatWebAPI = *url;
    platform::ServiceEndpointSettings::set(endpoints);
}

}  // namespace logindriver_detail
}  // namespace

void registerLoginDriverLines() {
    HeadlessDriver::addLineKind(
        "clock",
        R"(wall clock:    {"clock": 1765500000}   sets it to these seconds since 1970; it then runs on
                 with {"wait"} lines (login expiries are read from it))",
        logindriver_detail::runClockLine);
}

void applyLoginPackageSettings() { logindriver_detail::applyPackageWebAPI(); }
