#pragma once
// The object runtime: classes registered by name with their superclass, a
// default initialiser, methods with type encodings and call thunks, and
// protocols. Every look-up by name in the system goes through here, and only
// registered classes exist.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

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

// A method: selector, type encoding and the call thunk. The thunk is a plain
// C function whose first two parameters are the receiver (Object*) and the
// selector (const char*), followed by the parameters the encoding declares.
struct MethodInfo {
    std::string selector;
    std::string types;
    void* imp = nullptr;
};

struct MethodDescription {
    std::string selector;
    std::string types;
    bool required = true;
    bool instance = true;
};

struct ProtocolInfo {
    std::string name;
    std::vector<std::string> inherited;
    std::vector<MethodDescription> methods;
};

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

// Method thunks return objects as plain `Object*`. An object made inside a
// call and owned by nobody else is handed to the current thread's
// autorelease pool, which keeps it alive until the pool drains; the caller
// takes its own reference (`retained`) before that.
Object* autorelease(Id obj);
// A shared reference to an object held elsewhere; empty for nullptr or an
// object no longer owned by anybody.
Id retained(Object* obj);

class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    std::size_t depth_;
};

inline ClassInfo* classFromString(const std::string& name) {
    return ObjectRuntime::shared().classFromString(name);
}

}  // namespace platform
