/*
 * Turns a method type encoding into a parsed signature with a prepared libffi call interface and a
 * buffer layout for its arguments and return value. SignatureBuilder::build calls parseAt for the
 * return type, then repeatedly for the arguments; parseAt goes through parseStruct for structures
 * and back into the builder for block signatures, passing a depth that bounds this recursion. A
 * shared index moves along the text, and a failure at any level fails the whole parse. Struct
 * types are held by shared pointers because libffi keeps raw pointers to them. Only
 * signatureWithObjCTypes keeps its results, in a process-wide cache behind a lock.
 */
#include "platform/MethodSignature.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace platform {

// `type.elements` points into the `elements` buffer, and a nested struct's entry points into
// another FFIStructType. The object must therefore stay where it is and unchanged once laid out,
// with `nested` keeping the inner ones alive.
struct FFIStructType {
    ffi_type type{};
    std::vector<ffi_type*> elements;
    std::vector<std::shared_ptr<const FFIStructType>> nested;   // what `elements` points into
};

namespace {

// A zero `c` stands for text that ended where a type was expected.
void logBad(char c) {
    ObjectRuntime::shared().log(std::string("Bad type encoding ") + (c ? std::string(1, c) : std::string("(end)")));
}

void logTooDeep() { ObjectRuntime::shared().log("Type encoding nested too deeply"); }

// strchr also matches the terminating zero, so without the first test a zero byte would count as a
// qualifier.
bool isQualifier(char c) { return c != 0 && std::strchr("rnNoORVA", c) != nullptr; }

// The index just past the bracketed group that starts at `i` (open/close),
// or npos when it never closes.
std::size_t matchClose(const std::string& s, std::size_t i, char open, char close) {
    std::size_t depth = 0;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] == open) ++depth;
        else if (s[k] == close && --depth == 0) return k + 1;
        else if (s[k] == '"') {
            // Quoted names are jumped over whole, so a bracket inside quotes does not change the
            // depth. An unclosed quote makes the group unclosed.
            auto q = s.find('"', k + 1);
            if (q == std::string::npos) return std::string::npos;
            k = q;
        }
    }
    return std::string::npos;
}

// Skips one type without judging it (pointees only need to be consumed).
std::size_t skipType(const std::string& s, std::size_t i) {
    // Pointers to pointers are read in a loop, not by recursion.
    for (;;) {
        while (i < s.size() && isQualifier(s[i])) ++i;
        // A pointer with nothing after it, such as "^", ends here and is reported as unreadable.
        if (i >= s.size()) return std::string::npos;
        if (s[i] != '^') break;
        ++i;
    }
    switch (s[i]) {
    case '{': return matchClose(s, i, '{', '}');
    case '(': return matchClose(s, i, '(', ')');
    case '[': return matchClose(s, i, '[', ']');
    case '@':
        if (i + 1 < s.size() && s[i + 1] == '?') {
            std::size_t k = i + 2;
            if (k < s.size() && s[k] == '<') return matchClose(s, k, '<', '>');
            return k;
        }
        if (i + 1 < s.size() && s[i + 1] == '"') {
            auto q = s.find('"', i + 2);
            return q == std::string::npos ? q : q + 1;
        }
        return i + 1;
    // Any other character counts as a one-character type, even one that parseAt would refuse, so
    // an unknown pointee does not fail a signature.
    default: return i + 1;
    }
}

// Steps over the frame offsets written after types: in "v16@0:8" the 16, 0 and 8 are dropped,
// since build computes its own layout.
std::size_t skipOffset(const std::string& s, std::size_t i) {
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
    return i;
}

// Fills in the type, size and alignment for one-character types. False means the character is not
// one of them, and `e` is left as it was.
bool scalar(char c, TypeEncoding& e) {
    switch (c) {
    case 'c': e.ffi = &ffi_type_sint8; break;
    case 'C': e.ffi = &ffi_type_uint8; break;
    case 'B': e.ffi = &ffi_type_uint8; break;
    case 's': e.ffi = &ffi_type_sint16; break;
    case 'S': e.ffi = &ffi_type_uint16; break;
    case 'i': e.ffi = &ffi_type_sint32; break;
    case 'I': e.ffi = &ffi_type_uint32; break;
    case 'l': e.ffi = &ffi_type_slong; break;
    case 'L': e.ffi = &ffi_type_ulong; break;
    case 'q': e.ffi = &ffi_type_sint64; break;
    case 'Q': e.ffi = &ffi_type_uint64; break;
    case 'f': e.ffi = &ffi_type_float; break;
    case 'd': e.ffi = &ffi_type_double; break;
    case '*': case ':': case '#': e.ffi = &ffi_type_pointer; break;
    default: return false;
    }
    e.size = e.ffi->size;
    e.align = e.ffi->alignment;
    return true;
}

std::shared_ptr<MethodSignature> buildSignature(const std::string& types, std::size_t depth);
bool parseAt(const std::string& s, std::size_t& i, TypeEncoding& out, std::size_t depth);

// Reads a struct at `i` and lets libffi lay it out. `i` moves past the closing brace only on
// success.
bool parseStruct(const std::string& s, std::size_t& i, TypeEncoding& out, std::size_t depth) {
    std::size_t end = matchClose(s, i, '{', '}');
    if (end == std::string::npos) {
        ObjectRuntime::shared().log("Could not parse structure type encodings for " + s.substr(i));
        return false;
    }
    std::string text = s.substr(i, end - i);
    std::size_t eq = text.find('=');
    // Refuses a struct without a field list, "{P}", and one with an empty list, "{P=}": there is
    // nothing to lay out.
    if (eq == std::string::npos || eq + 1 >= text.size() - 1) {
        ObjectRuntime::shared().log("Could not parse structure type encodings for " + text);
        return false;
    }
    // The first '=' ends the outer name, even when fields hold structs of their own. For "{P=dd}",
    // eq is 2 and the length is 6, so two characters are taken from index 3: "dd".
    std::string fields = text.substr(eq + 1, text.size() - eq - 2);
    auto st = std::make_shared<FFIStructType>();
    for (std::size_t k = 0; k < fields.size();) {
        TypeEncoding f;
        if (!parseAt(fields, k, f, depth + 1)) return false;
        if (f.isVoid()) {
            logBad('v');
            return false;
        }
        st->elements.push_back(f.ffi);
        // The pointer just stored in `elements` may belong to this nested type, so its owner has
        // to be kept too.
        if (f.structType) st->nested.push_back(std::move(f.structType));
    }
    // libffi finds the end of the element list by this null. It must be added before data() is
    // taken, as growing the vector could move the buffer.
    st->elements.push_back(nullptr);
    st->type.type = FFI_TYPE_STRUCT;
    st->type.elements = st->elements.data();
    // Called for its side effect: it fills in the struct's size and alignment, which are read
    // below. The field offsets themselves are not wanted, hence the nullptr.
    if (ffi_get_struct_offsets(FFI_DEFAULT_ABI, &st->type, nullptr) != FFI_OK) return false;
    out.ffi = &st->type;
    out.structType = std::move(st);
    out.text = text;
    out.code = '{';
    out.size = out.ffi->size;       // libffi's layout: padded to the alignment
    out.align = out.ffi->alignment;
    i = end;
    return true;
}

// Reads one type at `i`, leaving `i` past it and any offset digits. On failure `out` may be partly
// filled and must not be used.
bool parseAt(const std::string& s, std::size_t& i, TypeEncoding& out, std::size_t depth) {
    if (depth > kMaxTypeEncodingNesting) {
        logTooDeep();
        return false;
    }
    while (i < s.size() && isQualifier(s[i])) ++i;
    if (i >= s.size()) {
        logBad(0);
        return false;
    }
    std::size_t start = i;
    char c = s[i];
    out = TypeEncoding{};
    out.code = c;
    if (c == '{') {
        if (!parseStruct(s, i, out, depth)) return false;
    } else if (c == 'v') {
        out.ffi = &ffi_type_void;
        out.size = 0;
        ++i;
    } else if (c == '@') {
        out.ffi = &ffi_type_pointer;
        out.size = sizeof(void*);
        out.align = alignof(void*);
        std::size_t next = skipType(s, i);
        if (next == std::string::npos) {
            logBad(c);
            return false;
        }
        // A block may carry its own signature: "@?<v@?i>" gives the inner text "v@?i", the 4 taken
        // off being "@?<" and ">". Its first argument must be a block, because a block is passed
        // to its own function. A plain "@?" leaves blockSignature unset.
        if (s.compare(i, 3, "@?<") == 0) {
            std::string inner = s.substr(i + 3, next - i - 4);
            out.blockSignature = buildSignature(inner, depth + 1);
            if (!out.blockSignature || out.blockSignature->numberOfArguments() == 0 ||
                !out.blockSignature->argumentType(0).isBlock())
                return false;
        }
        i = next;
    } else if (c == '^') {
        // The pointee is skipped, not parsed, so a pointer to a struct needs no layout for that
        // struct and adds no nesting depth.
        std::size_t next = skipType(s, i + 1);
        if (next == std::string::npos) {
            logBad(c);
            return false;
        }
        out.ffi = &ffi_type_pointer;
        out.size = sizeof(void*);
        out.align = alignof(void*);
        i = next;
    } else if (scalar(c, out)) {
        ++i;
    } else {
        logBad(c);
        return false;
    }
    // The text starts after the qualifiers and stops before the offset. A quoted class name is
    // dropped as well, so an object type reads "@" whatever its class.
    out.text = s.substr(start, i - start);
    if (out.code == '@' && out.text.size() > 1 && out.text[1] == '"') out.text = "@";
    i = skipOffset(s, i);
    return true;
}

// The first case also covers an alignment of 0, which would otherwise divide by zero. roundUp(9,
// 8) is 16.
std::size_t roundUp(std::size_t v, std::size_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

}  // namespace

// A named struct outside the unnamed namespace, so that MethodSignature can befriend it and let it
// fill the private fields.
struct SignatureBuilder {
    static std::shared_ptr<MethodSignature> build(const std::string& types, std::size_t depth) {
        if (types.empty()) {
            logBad(0);
            return nullptr;
        }
        auto sig = std::make_shared<MethodSignature>();
        sig->types_ = types;
        std::size_t i = 0;
        if (!parseAt(types, i, sig->return_, depth)) return nullptr;
        while (i < types.size()) {
            TypeEncoding e;
            if (!parseAt(types, i, e, depth)) return nullptr;
            if (e.isVoid()) {
                logBad('v');
                return nullptr;
            }
            sig->args_.push_back(std::move(e));
        }
        // Each argument starts on a multiple of at least 8 and takes whole 8-byte units. With
        // 8-byte pointers, "i@:c" puts its arguments at 0, 8 and 16 and ends at 24; the return
        // value goes to 32, and its 16-byte slot makes the frame 48.
        std::size_t offset = 0;
        for (auto& a : sig->args_) {
            offset = roundUp(offset, std::max<std::size_t>(a.align, 8));
            sig->offsets_.push_back(offset);
            sig->ffiArgs_.push_back(a.ffi);
            offset += roundUp(std::max<std::size_t>(a.size, 1), 8);
        }
        offset = roundUp(offset, 16);
        sig->returnOffset_ = offset;
        // libffi widens small integer returns to a full register.
        offset += roundUp(std::max<std::size_t>(sig->return_.size, sizeof(ffi_arg)), 16);
        sig->frameSize_ = offset;
        // The cif keeps the pointer to ffiArgs_, so this runs after the last push_back and the
        // vector must not change afterwards.
        if (ffi_prep_cif(&sig->cif_, FFI_DEFAULT_ABI, static_cast<unsigned>(sig->ffiArgs_.size()), sig->return_.ffi,
                         sig->ffiArgs_.empty() ? nullptr : sig->ffiArgs_.data()) != FFI_OK)
            return nullptr;
        return sig;
    }
};

std::shared_ptr<const MethodSignature> MethodSignature::signatureWithObjCTypes(const std::string& types) {
    static std::shared_mutex mutex;
    static auto* cache = new std::unordered_map<std::string, std::shared_ptr<const MethodSignature>>();
    {
        std::shared_lock lock(mutex);
        auto it = cache->find(types);
        if (it != cache->end()) return it->second;
    }
    // Parsed without the lock, so two threads may parse the same text at once; emplace keeps the
    // first result and both callers get that one. Failures are not cached, so a bad text is parsed
    // and logged again on each call.
    std::shared_ptr<const MethodSignature> sig = parse(types);
    if (!sig) return nullptr;
    std::unique_lock lock(mutex);
    return cache->emplace(types, std::move(sig)).first->second;
}

std::shared_ptr<const MethodSignature> MethodSignature::parse(const std::string& types) {
    return SignatureBuilder::build(types, 0);
}

// Whatever follows the first type is ignored, so true does not mean the whole text was readable.
bool MethodSignature::parseType(const std::string& text, TypeEncoding& out) {
    std::size_t i = 0;
    return parseAt(text, i, out, 0);
}

namespace {
std::shared_ptr<MethodSignature> buildSignature(const std::string& types, std::size_t depth) {
    return SignatureBuilder::build(types, depth);
}
}  // namespace

}  // namespace platform
