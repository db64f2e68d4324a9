#pragma once
#include "platform/ObjectRuntime.hpp"

// Base of the host's and the plugins' model objects.
class PGObject : public platform::Object {
public:
    ~PGObject() override = default;
};
