#pragma once
#include <string>

namespace platform {

// One method a protocol declares (its types, whether required, whether an
// instance method).
struct MethodDescription {
    std::string selector;
    std::string types;
    bool required = true;
    bool instance = true;
};

}  // namespace platform
