#pragma once
// One slot of a type encoding, as read from a method's or block's encoding.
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
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <ffi.h>

#include "platform/ObjectRuntime.hpp"

namespace platform {

class MethodSignature;
// The libffi description of one structure type, with its nested ones.
struct FFIStructType;

// Type encodings are read from any text without reading past it; nesting of
// structures, pointers and block signatures deeper than this is refused.
inline constexpr std::size_t kMaxTypeEncodingNesting = 32;

struct TypeEncoding {
    std::string text;   // this slot's encoding, qualifiers removed
    char code = 0;      // its first character
    ffi_type* ffi = nullptr;
    std::size_t size = 0;
    std::size_t align = 1;
    // "@?<...>": the block's declared signature (receiver "@?" first).
    std::shared_ptr<const MethodSignature> blockSignature;
    // Keeps `ffi` alive for a structure.
    std::shared_ptr<const FFIStructType> structType;

    bool isVoid() const { return code == 'v'; }
    bool isBlock() const { return text.rfind("@?", 0) == 0; }
    bool isObject() const { return code == '@' && !isBlock(); }
    bool isStruct() const { return code == '{'; }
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

}  // namespace platform
