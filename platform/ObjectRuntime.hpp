#pragma once
// The object runtime: classes registered by name with their superclass, a
// default initialiser, methods with type encodings and call thunks, and
// protocols. Every look-up by name in the system goes through here, and only
// registered classes exist.
//
// Includes the headers of the runtime's other types (Object, ClassInfo,
// MethodInfo, MethodDescription, ProtocolInfo, AutoreleasePool), which callers use with it.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/AutoreleasePool.hpp"
#include "platform/ClassInfo.hpp"
#include "platform/MethodInfo.hpp"
#include "platform/Object.hpp"
#include "platform/MethodDescription.hpp"
#include "platform/ProtocolInfo.hpp"

namespace platform {

class ObjectRuntime {
public:
    static ObjectRuntime& shared();

    // Registers (or returns the already registered) class. The superclass
    // must exist when named. Returns nullptr for an unknown superclass.
    ClassInfo* registerClass(const std::string& name, const std::string& superclass = "",
                             std::function<Id()> factory = nullptr);

    template <class T>
    ClassInfo* registerClassOf(const std::string& name, const std::string& superclass = "") {
        ClassInfo* cls = registerClass(name, superclass, nullptr);
        if (!cls) return nullptr;
        if constexpr (std::is_default_constructible_v<T>) {
            cls->factory = [cls] {
                auto obj = std::make_shared<T>();
                obj->setIsa(cls);
                return Id(obj);
            };
        }
        return cls;
    }

    ClassInfo* classFromString(const std::string& name) const;
    std::vector<std::string> classNames() const;

    // Adds a method at run time; false when the class already has one of that
    // name (use replaceMethod to change it).
    bool addMethod(ClassInfo* cls, const std::string& selector, const std::string& types, void* imp,
                   bool classMethod = false);
    void replaceMethod(ClassInfo* cls, const std::string& selector, const std::string& types, void* imp,
                       bool classMethod = false);
    // Looks the method up along the superclass chain.
    const MethodInfo* findMethod(const ClassInfo* cls, const std::string& selector, bool classMethod = false) const;
    bool respondsTo(const ClassInfo* cls, const std::string& selector, bool classMethod = false) const;
    // The selectors of the class's own methods (not inherited), sorted.
    std::vector<std::string> copyMethodList(const ClassInfo* cls, bool classMethod = false) const;

    ProtocolInfo* registerProtocol(const std::string& name);
    ProtocolInfo* protocolFromString(const std::string& name);
    bool addProtocol(ClassInfo* cls, const std::string& protocol);
    bool conformsTo(const ClassInfo* cls, const std::string& protocol) const;

    // Runtime diagnostics ("Bad type encoding x"); the latest kLogLines are
    // kept for inspection, each cut to kLogLineBytes (they may quote input).
    void log(const std::string& line);
    static constexpr std::size_t kLogLines = 1000;
    static constexpr std::size_t kLogLineBytes = 1024;
    std::vector<std::string> logged() const;
    // Forgets every kept line and the room they took.
    void clearLog();

    // Gives a hand-built object its class.
    void adopt(Object& obj, const std::string& className) const;

    // Test handle: forgets classes registered after `mark()`.
    std::size_t mark() const;
    void rollback(std::size_t mark);

private:
    ObjectRuntime() = default;
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::unique_ptr<ClassInfo>> classes_;
    std::vector<std::string> order_;
    std::map<std::string, std::unique_ptr<ProtocolInfo>> protocols_;
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

inline ClassInfo* classFromString(const std::string& name) {
    return ObjectRuntime::shared().classFromString(name);
}

}  // namespace platform
