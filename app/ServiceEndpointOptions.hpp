#pragma once
// The executable's options that point the commerce connectors' vendor
// services somewhere (platform::ServiceEndpointSettings). Each option is one
// row of a table: its name, the value it takes, its help text and the field
// it fills, checked by the field's kind (a whole URL, a base URL). Plain http
// is taken only for a loopback host, so a run never sends in clear text off
// the machine.
#include <string>
#include <utility>
#include <vector>

#include "platform/ServiceEndpoints.hpp"

struct ServiceEndpointOption {
    enum class Kind {
        WholeURL,  // scheme, host, optional port and path
        BaseURL,   // scheme, host and optional port only
        RSAPublicKey,  // Base64 of a DER 1024-bit RSA public key
    };
    const char* name;       // "--risk-gateway"
    const char* valueName;  // "URL"
    const char* help;       // one or more lines, each ending in "\n"
    Kind kind;
    std::string platform::ServiceEndpoints::*field;
};

// Every option of the table, in --help order.
const std::vector<ServiceEndpointOption>& serviceEndpointOptions();
bool isServiceEndpointOption(const std::string& argument);
// The --help lines of every option.
std::string serviceEndpointOptionsUsage();

// Checks every (option, value) pair in order and, when all are usable, sets
// them over the current setting. False, with `error` set and the setting
// unchanged, for an unknown option or an unusable value.
bool applyServiceEndpointOptions(const std::vector<std::pair<std::string, std::string>>& values, std::string& error);
