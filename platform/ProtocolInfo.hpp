#pragma once
// A protocol: a name, the protocols it inherits and its method
// descriptions.
#include <string>
#include <vector>

#include "platform/MethodDescription.hpp"

namespace platform {

struct ProtocolInfo {
    std::string name;
    std::vector<std::string> inherited;
    std::vector<MethodDescription> methods;
};

}  // namespace platform
