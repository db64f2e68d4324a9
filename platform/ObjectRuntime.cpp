/*
 * Holds the process-wide registry of classes and protocols, keyed by name, and answers questions
 * about inheritance by walking superclass pointers. Objects carry only a pointer to their class
 * and pass name and selector look-ups on to the shared registry. A reader-writer mutex guards the
 * class, protocol and method tables, while the diagnostic log has a mutex of its own. A superclass
 * has to be registered before its subclasses, and rollback relies on that when it unwinds the
 * registration order.
 */
#include "platform/ObjectRuntime.hpp"

#include <algorithm>
#include <mutex>

namespace platform {

std::string Object::className() const { return isa_ ? isa_->name : std::string(); }

bool Object::respondsToSelector(const std::string& selector) const {
    return isa_ && ObjectRuntime::shared().respondsTo(isa_, selector);
}

// An unregistered name gives false, as does an object without a class.
bool Object::isKindOfClass(const std::string& name) const {
    const ClassInfo* target = ObjectRuntime::shared().classFromString(name);
    return isa_ && target && isa_->isSubclassOf(target);
}

bool ClassInfo::isSubclassOf(const ClassInfo* other) const {
    for (const ClassInfo* c = this; c; c = c->superclass)
        if (c == other) return true;
    return false;
}

Id ClassInfo::createInstance() const { return factory ? factory() : nullptr; }

ObjectRuntime& ObjectRuntime::shared() {
    static ObjectRuntime* runtime = new ObjectRuntime();
    return *runtime;
}

// A name already registered keeps its ClassInfo and superclass, and the superclass argument is
// then not looked at; only a non-empty factory replaces the old one. Repeating a registration
// therefore returns the same pointer.
ClassInfo* ObjectRuntime::registerClass(const std::string& name, const std::string& superclass,
                                        std::function<Id()> factory) {
    if (name.empty()) return nullptr;
    std::unique_lock lock(mutex_);
    auto found = classes_.find(name);
    if (found != classes_.end()) {
        if (factory) found->second->factory = std::move(factory);
        return found->second.get();
    }
    ClassInfo* super = nullptr;
    if (!superclass.empty()) {
        auto s = classes_.find(superclass);
        if (s == classes_.end()) return nullptr;
        super = s->second.get();
    }
    auto cls = std::make_unique<ClassInfo>();
    cls->name = name;
    cls->superclass = super;
    cls->factory = std::move(factory);
    // The map owns the ClassInfo through a unique_ptr, so its address stays put while other
    // classes are added; superclass links and isa pointers depend on that.
    ClassInfo* raw = cls.get();
    classes_.emplace(name, std::move(cls));
    order_.push_back(name);
    return raw;
}

ClassInfo* ObjectRuntime::classFromString(const std::string& name) const {
    std::shared_lock lock(mutex_);
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

std::vector<std::string> ObjectRuntime::classNames() const {
    std::shared_lock lock(mutex_);
    return order_;
}

bool ObjectRuntime::addMethod(ClassInfo* cls, const std::string& selector, const std::string& types, void* imp,
                              bool classMethod) {
    if (!cls || selector.empty()) return false;
    std::unique_lock lock(mutex_);
    auto& table = classMethod ? cls->classMethods : cls->instanceMethods;
    // emplace leaves an existing selector alone and reports false. Only the class's own table is
    // checked, so a subclass can still override an inherited method.
    return table.emplace(selector, MethodInfo{selector, types, imp}).second;
}

void ObjectRuntime::replaceMethod(ClassInfo* cls, const std::string& selector, const std::string& types, void* imp,
                                  bool classMethod) {
    if (!cls || selector.empty()) return;
    std::unique_lock lock(mutex_);
    auto& table = classMethod ? cls->classMethods : cls->instanceMethods;
    table[selector] = MethodInfo{selector, types, imp};
}

const MethodInfo* ObjectRuntime::findMethod(const ClassInfo* cls, const std::string& selector,
                                            bool classMethod) const {
    std::shared_lock lock(mutex_);
    // The nearest class wins, so an override hides the superclass's method. A null class skips the
    // loop and gives nullptr.
    for (const ClassInfo* c = cls; c; c = c->superclass) {
        const auto& table = classMethod ? c->classMethods : c->instanceMethods;
        auto it = table.find(selector);
        if (it != table.end()) return &it->second;
    }
    return nullptr;
}

bool ObjectRuntime::respondsTo(const ClassInfo* cls, const std::string& selector, bool classMethod) const {
    return findMethod(cls, selector, classMethod) != nullptr;
}

std::vector<std::string> ObjectRuntime::copyMethodList(const ClassInfo* cls, bool classMethod) const {
    std::vector<std::string> names;
    if (!cls) return names;
    std::shared_lock lock(mutex_);
    const auto& table = classMethod ? cls->classMethods : cls->instanceMethods;
    for (const auto& [selector, info] : table) names.push_back(selector);
    return names;
}

void ObjectRuntime::log(const std::string& line) {
    std::lock_guard lock(logMutex_);
    // A full log of 1000 lines drops its oldest 500, then takes the new one, leaving 501; dropping
    // one per call would shift the whole vector each time.
    if (log_.size() >= kLogLines) log_.erase(log_.begin(), log_.begin() + kLogLines / 2);
    log_.push_back(line.size() > kLogLineBytes ? line.substr(0, kLogLineBytes) : line);
}

std::vector<std::string> ObjectRuntime::logged() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

void ObjectRuntime::clearLog() {
    std::lock_guard lock(logMutex_);
    std::vector<std::string>().swap(log_);  // its room too
}

ProtocolInfo* ObjectRuntime::registerProtocol(const std::string& name) {
    std::unique_lock lock(mutex_);
    auto& slot = protocols_[name];
    if (!slot) {
        slot = std::make_unique<ProtocolInfo>();
        slot->name = name;
    }
    return slot.get();
}

ProtocolInfo* ObjectRuntime::protocolFromString(const std::string& name) {
    std::shared_lock lock(mutex_);
    auto it = protocols_.find(name);
    return it == protocols_.end() ? nullptr : it->second.get();
}

bool ObjectRuntime::addProtocol(ClassInfo* cls, const std::string& protocol) {
    // The protocol look-up locks the mutex itself, so it must finish before the exclusive lock
    // below is taken.
    if (!cls || !protocolFromString(protocol)) return false;
    std::unique_lock lock(mutex_);
    return cls->protocols.insert(protocol).second;
}

bool ObjectRuntime::conformsTo(const ClassInfo* cls, const std::string& protocol) const {
    std::shared_lock lock(mutex_);
    std::function<bool(const std::string&, int)> inherits = [&](const std::string& p, int depth) {
        if (p == protocol) return true;
        // Ends the descent when protocols inherit from each other in a circle.
        if (depth > 32) return false;
        auto it = protocols_.find(p);
        if (it == protocols_.end()) return false;
        for (const auto& parent : it->second->inherited)
            if (inherits(parent, depth + 1)) return true;
        return false;
    };
    for (const ClassInfo* c = cls; c; c = c->superclass)
        for (const auto& p : c->protocols)
            if (inherits(p, 0)) return true;
    return false;
}

// An unregistered name leaves the object with a null isa, so its class name is empty and it
// responds to no selector.
void ObjectRuntime::adopt(Object& obj, const std::string& className) const {
    obj.setIsa(classFromString(className));
}

std::size_t ObjectRuntime::mark() const {
    std::shared_lock lock(mutex_);
    return order_.size();
}

// Removes the newest first, so a subclass goes before the superclass it points to: with a mark of
// 3 and five classes, the fifth goes, then the fourth. Their ClassInfo objects are destroyed, so
// no pointer to them may be used afterwards. Protocols, and methods added to the remaining
// classes, stay.
void ObjectRuntime::rollback(std::size_t mark) {
    std::unique_lock lock(mutex_);
    while (order_.size() > mark) {
        classes_.erase(order_.back());
        order_.pop_back();
    }
}

}  // namespace platform
