#pragma once
// An array of objects built from page values or by native methods.
//
// Arrays and dictionaries never hold themselves, directly or through other
// arrays and dictionaries (see reflection::wouldHoldItself), and release
// their items without recursion, so any depth of nesting can be let go.
#include <vector>

#include "host/PGObject.hpp"

class NSArrayValue : public PGObject {
public:
    NSArrayValue() = default;
    ~NSArrayValue() override;
    NSArrayValue(const NSArrayValue&) = delete;
    NSArrayValue& operator=(const NSArrayValue&) = delete;

    std::vector<platform::Id> items;
};
