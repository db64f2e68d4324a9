#pragma once
// A string handed between page script and native methods (UTF-8 text).
#include <string>

#include "host/PGObject.hpp"

class NSStringValue : public PGObject {
public:
    std::string value;
};
