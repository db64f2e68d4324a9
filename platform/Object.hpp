#pragma once
// Base of every object the object runtime can name.
#include <memory>
#include <string>

namespace platform {

class Object;
class ClassInfo;
using Id = std::shared_ptr<Object>;

// Base of every object the runtime can name. `isa` is set by the runtime's
// factory (or by `ObjectRuntime::adopt` for objects built by hand).
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    ClassInfo* isa() const { return isa_; }
    void setIsa(ClassInfo* cls) { isa_ = cls; }
    std::string className() const;
    bool respondsToSelector(const std::string& selector) const;
    bool isKindOfClass(const std::string& name) const;

private:
    ClassInfo* isa_ = nullptr;
};

}  // namespace platform
