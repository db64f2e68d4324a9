#pragma once
#include <string>
#include <vector>

namespace platform {

class KeyedArchiver;

// A class whose instances can be written into a keyed archive (KeyedArchiver.hpp).
class KeyedCoding {
public:
    virtual ~KeyedCoding() = default;
    // Class name first, then its superclasses ("NSObject" is added when missing).
    virtual std::vector<std::string> archiveClassHierarchy() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

}  // namespace platform
