#include "app/ServiceEndpointOptions.hpp"

#include <optional>

namespace {

using Kind = ServiceEndpointOption::Kind;

std::optional<std::string> checked(Kind kind, const std::string& value) {
    switch (kind) {
        case Kind::WholeURL: return platform::serviceURL(value);
        case Kind::BaseURL: return platform::serviceBaseURL(value);
    }
    return std::nullopt;
}

const char* expected(Kind kind) {
    switch (kind) {
        case Kind::WholeURL: return "an https URL, or an http URL on a loopback host, without query or fragment";
        case Kind::BaseURL: return "an https base URL (scheme, host, port), or http on a loopback host";
    }
    return "";
}

const ServiceEndpointOption* find(const std::string& name) {
    for (const auto& option : serviceEndpointOptions())
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

const std::vector<ServiceEndpointOption>& serviceEndpointOptions() {
    static const std::vector<ServiceEndpointOption> options = {
        {"--risk-gateway", "URL",
         "sends the device risk component's reports and error log uploads to URL, whatever\n"
         "environment the caller asks for (plain http only on loopback); without it they go to a\n"
         "closed loopback port, so nothing reaches outside.\n",
         Kind::WholeURL, &platform::ServiceEndpoints::riskGatewayURL},
    };
    return options;
}

bool isServiceEndpointOption(const std::string& argument) { return find(argument) != nullptr; }

std::string serviceEndpointOptionsUsage() {
    std::string usage;
    for (const auto& option : serviceEndpointOptions())
        usage += std::string(option.name) + " " + option.valueName + " " + option.help;
    return usage;
}

bool applyServiceEndpointOptions(const std::vector<std::pair<std::string, std::string>>& values, std::string& error) {
    platform::ServiceEndpoints endpoints = platform::ServiceEndpointSettings::current();
    for (const auto& [name, value] : values) {
        const ServiceEndpointOption* option = find(name);
        if (!option) {
            error = "unknown option " + name;
            return false;
        }
        const auto url = checked(option->kind, value);
        if (!url) {
            error = name + " needs " + expected(option->kind);
            return false;
        }
        endpoints.*(option->field) = *url;
    }
    platform::ServiceEndpointSettings::set(endpoints);
    return true;
}
