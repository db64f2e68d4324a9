#pragma once
// Method signatures read from type encodings, invocations of method thunks
// through libffi, native closures (blocks and forwarders) built from a
// declared signature.
//
// Type encodings: "v" void, "c" char, "C" unsigned char, "B" bool, "s"/"S"
// short, "i"/"I" int, "l"/"L" long, "q"/"Q" long long, "f" float, "d"
// double, "*" C string, ":" selector (const char*), "#" class (ClassInfo*),
// "@" object (Object*), "@?" block (Block*), optionally followed by the
// block's declared signature in angle brackets ("@?<v@?@B>"), "^T" pointer,
// "{Name=fields}" structure. Qualifiers (r n N o O R V) and frame offsets
// are ignored. A method's encoding lists the return type, then the receiver
// "@" and the selector ":", then its parameters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <ffi.h>

#include "platform/ObjectRuntime.hpp"

namespace platform {

class MethodSignature;

struct TypeEncoding {
    std::string text;   // this slot's encoding, qualifiers removed
    char code = 0;      // its first character
    ffi_type* ffi = nullptr;
    std::size_t size = 0;
    std::size_t align = 1;
    // "@?<...>": the block's declared signature (receiver "@?" first).
    std::shared_ptr<const MethodSignature> blockSignature;

    bool isVoid() const { return code == 'v'; }
    bool isBlock() const { return text.rfind("@?", 0) == 0; }
    bool isObject() const { return code == '@' && !isBlock(); }
    bool isStruct() const { return code == '{'; }
};

class MethodSignature {
public:
    // Parsed once per distinct text and kept (with its prepared call
    // interface) for the life of the process. nullptr when the text cannot be
    // read; an unknown character is logged as "Bad type encoding %c".
    static std::shared_ptr<const MethodSignature> signatureWithObjCTypes(const std::string& types);
    // Reads one type at the start of `text` (no caching); nullopt on failure.
    static bool parseType(const std::string& text, TypeEncoding& out);

    const std::string& types() const { return types_; }
    const TypeEncoding& methodReturnType() const { return return_; }
    std::size_t numberOfArguments() const { return args_.size(); }
    const TypeEncoding& argumentType(std::size_t index) const { return args_.at(index); }
    ffi_cif* cif() const { return const_cast<ffi_cif*>(&cif_); }

    // Frame layout of an invocation: offsets of every argument and of the
    // return value in one buffer.
    std::size_t argumentOffset(std::size_t index) const { return offsets_.at(index); }
    std::size_t returnOffset() const { return returnOffset_; }
    std::size_t frameSize() const { return frameSize_; }

    MethodSignature() = default;
    MethodSignature(const MethodSignature&) = delete;
    MethodSignature& operator=(const MethodSignature&) = delete;

private:
    friend struct SignatureBuilder;
    std::string types_;
    TypeEncoding return_;
    std::vector<TypeEncoding> args_;
    std::vector<ffi_type*> ffiArgs_;
    ffi_cif cif_{};
    std::vector<std::size_t> offsets_;
    std::size_t returnOffset_ = 0;
    std::size_t frameSize_ = 0;
};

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

// A native function made at run time for a signature: calling its code
// pointer with the signature's arguments calls `handler` with the addresses
// of the arguments and of the return value (zeroed beforehand).
class NativeClosure {
public:
    using Handler = std::function<void(void** args, void* ret)>;
    static std::unique_ptr<NativeClosure> make(std::shared_ptr<const MethodSignature> signature, Handler handler);
    ~NativeClosure();
    void* code() const { return code_; }
    const MethodSignature& signature() const { return *signature_; }

private:
    NativeClosure() = default;
    static void trampoline(ffi_cif* cif, void* ret, void** args, void* self);
    std::shared_ptr<const MethodSignature> signature_;
    ffi_closure* closure_ = nullptr;
    void* code_ = nullptr;
    Handler handler_;
};

// The compile-time encoding class of a C++ parameter type, for checking calls
// made from C++ against a declared signature.
template <class T>
constexpr bool encodingAccepts(const TypeEncoding& e) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) return e.code == 'B';
    else if constexpr (std::is_floating_point_v<U>) return (e.code == 'f' || e.code == 'd') && e.size == sizeof(U);
    else if constexpr (std::is_integral_v<U>)
        return e.size == sizeof(U) && e.code != 'B' && e.code != 'f' && e.code != 'd' &&
               std::string_view("cCsSiIlLqQ").find(e.code) != std::string_view::npos &&
               (std::is_signed_v<U> == (e.code >= 'a' && e.code <= 'z'));
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) return e.code == '*' || e.code == ':';
    else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<Object, std::remove_pointer_t<U>>) return e.code == '@';
    else if constexpr (std::is_pointer_v<U>) return e.code == '^' || e.code == '@';
    else if constexpr (std::is_class_v<U>) return e.code == '{' && e.size == sizeof(U);
    else return false;
}

// A block: an object carrying a native function of its declared signature.
// The function's first parameter is the block itself ("@?").
class Block : public Object {
public:
    using Handler = std::function<void(const Block& block, void** args, void* ret)>;
    // nullptr when the signature does not start with the block receiver "@?".
    static std::shared_ptr<Block> make(std::shared_ptr<const MethodSignature> signature, Handler handler);
    const MethodSignature& signature() const { return closure_->signature(); }
    void* function() const { return closure_->code(); }

    // Calls the block from C++; false (and nothing called) when the
    // arguments do not match the declared parameters.
    template <class... A>
    bool call(A... args) {
        const auto& sig = signature();
        if (sig.numberOfArguments() != sizeof...(A) + 1) return false;
        std::size_t i = 1;
        bool ok = (encodingAccepts<A>(sig.argumentType(i++)) && ...);
        if (!ok) return false;
        alignas(16) unsigned char ret[64] = {};
        if (sig.methodReturnType().size > sizeof(ret)) return false;
        Block* self = this;
        void* argv[sizeof...(A) + 1] = {&self, const_cast<void*>(static_cast<const void*>(&args))...};
        ffi_call(sig.cif(), FFI_FN(function()), ret, argv);
        return true;
    }

private:
    std::unique_ptr<NativeClosure> closure_;
};

}  // namespace platform
