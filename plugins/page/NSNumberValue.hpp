#pragma once
// A number or boolean handed between page script and native methods.
#include "host/PGObject.hpp"

class NSNumberValue : public PGObject {
public:
    double value = 0;
    bool isBool = false;
};
