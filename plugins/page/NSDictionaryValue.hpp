#pragma once
// A dictionary with string keys built from page values or by native methods.
// Same holding rules as NSArrayValue.
#include <map>
#include <string>

#include "host/PGObject.hpp"

class NSDictionaryValue : public PGObject {
public:
    NSDictionaryValue() = default;
    ~NSDictionaryValue() override;
    NSDictionaryValue(const NSDictionaryValue&) = delete;
    NSDictionaryValue& operator=(const NSDictionaryValue&) = delete;

    std::map<std::string, platform::Id> items;
};
