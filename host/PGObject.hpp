#pragma once
#include <string>

#include "platform/ObjectRuntime.hpp"

// Base of the host's and the plugins' model objects.
class PGObject : public platform::Object {
public:
    ~PGObject() override = default;
    // A fresh id: the prefix followed by a random UUID (defined in PGObject.cpp).
    static std::string genUUID(const std::string& prefix);
};
