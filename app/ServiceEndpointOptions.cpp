/*
 * Maps command-line options to fields of platform::ServiceEndpoints through one static table.
 * Recognising an option, printing its help and applying its value all read that table, so a new
 * option of a known kind is one more row. Each value is checked by its row's kind and put in a
 * local copy of the settings, and the copy is set only once all pairs have passed.
 */
#include "app/ServiceEndpointOptions.hpp"

#include <optional>

#include "platform/Crypto.hpp"

namespace {

using Kind = ServiceEndpointOption::Kind;

// Gives the text to store, or nullopt when the value does not fit its kind. A new kind needs a
// case here and in expected; without them its values are refused with an empty description.
std::optional<std::string> checked(Kind kind, const std::string& value) {
    switch (kind) {
        case Kind::WholeURL: return platform::serviceURL(value);
        case Kind::BaseURL: return platform::serviceBaseURL(value);
        case Kind::RSAPublicKey: {
            // The cashier gateway's envelope takes 1024-bit keys only.
            const auto key = platform::crypto::parseRSAPublicKeyBase64(value);
            // modulusBytes counts bytes: 128 * 8 = 1024 bits, so a 2048-bit key, with 256 bytes,
            // is refused.
            if (!key || key->modulusBytes != 128) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

const char* expected(Kind kind) {
    switch (kind) {
        case Kind::WholeURL: return "an https URL, or an http URL on a loopback host, without query or fragment";
        case Kind::BaseURL: return "an https base URL (scheme, host, port), or http on a loopback host";
        case Kind::RSAPublicKey: return "the Base64 (no line breaks) of a DER 1024-bit RSA public key";
    }
    return "";
}

// The result points into the static table, so it stays valid after the call. Names must match in
// full: "--risk" finds nothing.
const ServiceEndpointOption* find(const std::string& name) {
    for (const auto& option : serviceEndpointOptions())
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

const std::vector<ServiceEndpointOption>& serviceEndpointOptions() {
    // Built on the first call and const afterwards. The last entry of each row is a pointer to
    // member, which tells applyServiceEndpointOptions which field to fill.
    static const std::vector<ServiceEndpointOption> options = {
        {"--risk-gateway", "URL",
         "sends the device risk component's reports and error log uploads to URL, whatever\n"
         "environment the caller asks for (plain http only on loopback); without it they go to a\n"
         "closed loopback port, so nothing reaches outside.\n",
         Kind::WholeURL, &platform::ServiceEndpoints::riskGatewayURL},
        {"--cashier-gateway", "URL",
         "sends the Alipay connector's cashier requests to URL's \"/mgw.htm\" (a base URL: scheme,\n"
         "host, port; plain http only on loopback); without it they go to a closed loopback port.\n",
         Kind::BaseURL, &platform::ServiceEndpoints::cashierGateway},
        {"--log-gateway", "URL",
         "sends the Alipay connector's framed log uploads to URL's \"/sdklog.do\" (a base URL).\n",
         Kind::BaseURL, &platform::ServiceEndpoints::logGateway},
        {"--log-upload-gateway", "URL",
         "sends the Alipay connector's raw log uploads to URL's \"/loggw/logUpload.do\" (a base\n"
         "URL; default: the log gateway).\n",
         Kind::BaseURL, &platform::ServiceEndpoints::logUploadGateway},
        {"--render-check-gateway", "URL",
         "asks URL's \"/h5/checkStatus.json\" whether a merchant's page may render inside the\n"
         "application (a base URL); without it the check goes to a closed loopback port and answers no.\n",
         Kind::BaseURL, &platform::ServiceEndpoints::renderCheckGateway},
        {"--cashier-public-key", "BASE64",
         "the cashier gateway's RSA public key (Base64 of DER, 1024 bits) in place of the built-in\n"
         "one; a key the gateway stored in the sandbox's keychain still wins.\n",
         Kind::RSAPublicKey, &platform::ServiceEndpoints::cashierPublicKey},
    };
    return options;
}

bool isServiceEndpointOption(const std::string& argument) { return find(argument) != nullptr; }

std::string serviceEndpointOptionsUsage() {
    std::string usage;
    // Each help text ends in a newline, so the rows need no separator between them.
    for (const auto& option : serviceEndpointOptions())
        usage += std::string(option.name) + " " + option.valueName + " " + option.help;
    return usage;
}

bool applyServiceEndpointOptions(const std::vector<std::pair<std::string, std::string>>& values, std::string& error) {
    // With a good first pair and a bad second one, the function returns before set, and the first
    // value is dropped along with this copy.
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
        // What is stored is the text that checked returned. When a name is given twice, both
        // values are checked and the later one wins.
        endpoints.*(option->field) = *url;
    }
    platform::ServiceEndpointSettings::set(endpoints);
    return true;
}
