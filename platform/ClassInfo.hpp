#pragma once
// A class of the object runtime.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/MethodInfo.hpp"
#include "platform/Object.hpp"

namespace platform {

class ClassInfo {
public:
    std::string name;
    ClassInfo* superclass = nullptr;
    // Allocates and fully initialises an instance; empty when the class has
    // no default initialiser.
    std::function<Id()> factory;
    std::map<std::string, MethodInfo> instanceMethods;
    std::map<std::string, MethodInfo> classMethods;
    std::set<std::string> protocols;
    // Opaque per-class data other layers attach (page method tables).
    std::map<std::string, std::shared_ptr<void>> attachments;

    bool isSubclassOf(const ClassInfo* other) const;
    Id createInstance() const;
};

}  // namespace platform
