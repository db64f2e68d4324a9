#pragma once
// Invocations of method thunks through libffi. Includes the signature,
// native closure and block headers it is used with.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Block.hpp"
#include "platform/MethodSignature.hpp"
#include "platform/NativeClosure.hpp"
#include "platform/ObjectRuntime.hpp"

namespace platform {

// One call of a method thunk. Every argument starts zeroed; arguments are
// set by index (0 receiver, 1 selector, 2.. parameters). Objects and blocks
// passed in are retained by the invocation until it goes away.
class Invocation {
public:
    explicit Invocation(std::shared_ptr<const MethodSignature> signature);
    ~Invocation();
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;

    const MethodSignature& methodSignature() const { return *signature_; }
    void setTarget(Id target);
    const Id& target() const { return target_; }
    void setSelector(const std::string& selector);
    const std::string& selector() const { return selector_; }

    // Copies exactly the slot's size; false for a wrong size or index < 2.
    bool setArgument(std::size_t index, const void* bytes, std::size_t size);
    // For "@", "@?" and "#"-less object slots; false when the slot holds no object.
    bool setObjectArgument(std::size_t index, Id object);
    // For "*" and ":" slots: the text is kept by the invocation.
    bool setStringArgument(std::size_t index, const std::string& text);
    bool isArgumentSet(std::size_t index) const;
    const void* argumentStorage(std::size_t index) const;

    // Calls `imp` with the receiver, the selector and the arguments.
    void invoke(void* imp);
    const void* returnValue() const;
    template <class T>
    T returnValueAs() const {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        std::memcpy(&v, returnValue(), sizeof(T));
        return v;
    }

private:
    unsigned char* slot(std::size_t index) const;
    std::shared_ptr<const MethodSignature> signature_;
    std::unique_ptr<std::max_align_t[]> frame_;
    std::vector<void*> values_;
    std::vector<bool> set_;
    Id target_;
    std::string selector_;
    std::vector<Id> retained_;
    std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace platform
