/*
 * Holds the value of one native call argument in aligned memory and maps its type character to a
 * size and a libffi type. Setting the type allocates zeroed storage, and only then can a page
 * value or an object be written into it. The structure encoding and the return-value flag are read
 * during that allocation, so they have to be set before the type. Structure encodings are walked
 * field by field to find their size, and prepareCallInterface collects the libffi types of a whole
 * argument list.
 */
#include "plugins/page/PGFFIArgument.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/Numbers.hpp"
#include "platform/TypeEncoding.hpp"

namespace {

using platform::saturatingCast;

void logLine(const std::string& line) { platform::ObjectRuntime::shared().log(line); }

// Gives the next multiple of a: 9 with alignment 8 becomes (9 + 7) / 8 * 8 = 16. The early answer
// for 0 and 1 also avoids dividing by zero.
std::size_t roundUp(std::size_t v, std::size_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

}  // namespace

// Zero marks an unsupported character, which setTypeEncoding refuses. Void answers 1 instead, so
// that it is accepted as the type of a return value.
std::size_t PGFFIArgument::sizeForType(char type) {
    switch (type) {
    case 'c': case 'B': case 'C': case 'v': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    case 'l': case 'L': case 'q': case 'Q': case 'd': return 8;
    case '#': case '*': case ':': case '@': case '^': return 8;
    case '{': return 1;   // the real size comes from the structure encoding
    default: return 0;
    }
}

// Void and unsupported characters give 0, which structLayout takes as "cannot be a field". The
// other characters are aligned to their own size.
std::size_t PGFFIArgument::alignmentForType(char type) {
    if (type == 'v') return 0;
    return sizeForType(type);
}

// A structure has no entry here, so one passed by value has no libffi type and makes
// prepareCallInterface refuse the list.
ffi_type* PGFFIArgument::ffiTypeForType(char type) {
    switch (type) {
    case 'c': case 'B': return &ffi_type_sint8;
    case 'C': return &ffi_type_uint8;
    case 'v': return &ffi_type_void;
    case 's': return &ffi_type_sint16;
    case 'S': return &ffi_type_uint16;
    case 'i': return &ffi_type_sint32;
    case 'I': return &ffi_type_uint32;
    case 'f': return &ffi_type_float;
    // "l"/"L" are stored in 8 bytes, so libffi reads them as 64-bit values.
    case 'l': case 'q': return &ffi_type_sint64;
    case 'L': case 'Q': return &ffi_type_uint64;
    case 'd': return &ffi_type_double;
    case '#': case '*': case ':': case '@': case '^': return &ffi_type_pointer;
    default: return nullptr;
    }
}

// After a refused character the previous type and storage are still in place.
bool PGFFIArgument::setTypeEncoding(char type) {
    if (sizeForType(type) == 0) {
        logLine(std::string("Bad type encoding ") + type);
        return false;
    }
    type_ = type;
    allocateStorage();
    return true;
}

void PGFFIArgument::allocateStorage() {
    if (!type_) {
        logLine("No type encoding set in PGFFIArgument");
        return;
    }
    std::size_t size = 0;
    if (type_ == '{') {
        // For two doubles this asks for 16 + 4 = 20 bytes. With a 16-byte max_align_t the rounding
        // below allocates two units, 32 bytes, while size_ stays 20.
        size = sizeOfStructure(structureTypeEncoding) + 4;
    } else if (type_ == 'v' && !isReturnValue) {
        logLine(std::string("Can't handle type ") + type_);
        return;
    } else {
        size = sizeForType(type_);
        // libffi writes integral results narrower than a register as a full ffi_arg, so a 'c'
        // result needs 8 bytes here, not 1.
        if (isReturnValue && size < 8) size = 8;
    }
    std::size_t units = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    storage_ = std::make_unique<std::max_align_t[]>(units ? units : 1);
    // An argument that is typed but not filled is therefore read as 0 or nil.
    std::memset(storage_.get(), 0, (units ? units : 1) * sizeof(std::max_align_t));
    size_ = size;
}

// The pointer is refreshed on each call because setting a type again replaces the block. The
// address handed out can lie inside this object, which therefore has to stay alive and in place
// during the native call.
void* PGFFIArgument::storage() {
    if ((type_ == '{' && !pointerTypeEncoding.empty()) || isOutArgument) {
        storagePtr_ = storage_.get();
        return &storagePtr_;
    }
    return storage_.get();
}

ffi_type* PGFFIArgument::ffiType() const {
    if (!type_) return nullptr;
    if (!pointerTypeEncoding.empty()) return &ffi_type_pointer;
    return ffiTypeForType(type_);
}

// The storage receives a bare pointer, and object_ is the reference that keeps its target alive. A
// null object stores nil; with a type other than '@' or '#' nothing changes.
void PGFFIArgument::setObject(platform::Id object) {
    if (type_ != '@' && type_ != '#') return;
    object_ = std::move(object);
    platform::Object* raw = object_.get();
    std::memcpy(storage_.get(), &raw, sizeof raw);
}

bool PGFFIArgument::fromValue(const nlohmann::json& value) {
    if (!type_ || !storage_) return false;
    void* out = storage_.get();
    // Accepts numbers and booleans only, so a numeric string such as "5" is refused.
    auto number = [&](double& v) {
        if (value.is_number()) v = value.get<double>();
        else if (value.is_boolean()) v = value.get<bool>() ? 1 : 0;
        else return false;
        return true;
    };
    double v = 0;
    switch (type_) {
    case '*':
    case ':': {
        if (!value.is_string()) return false;
        // The slot points into text_, so the text has to live in the member: a local string would
        // be gone before the call. The pointer holds until the next string is written or this
        // object is destroyed.
        text_ = value.get<std::string>();
        const char* p = text_.c_str();
        std::memcpy(out, &p, sizeof p);
        return true;
    }
    case 'B': {
        if (!number(v)) return false;
        // NaN compares unequal to 0 and would count as true without the extra test.
        bool b = !std::isnan(v) && v != 0;
        std::memcpy(out, &b, 1);
        return true;
    }
    case 'd':
        if (!number(v)) return false;
        std::memcpy(out, &v, sizeof v);
        return true;
    case 'f': {
        if (!number(v)) return false;
        float f = static_cast<float>(v);
        std::memcpy(out, &f, sizeof f);
        return true;
    }
    // Converting an out-of-range double to an integer with a plain cast is undefined in C++, so
    // the integer cases go through saturatingCast.
    case 'c': { if (!number(v)) return false; auto x = saturatingCast<std::int8_t>(v); std::memcpy(out, &x, 1); return true; }
    case 'C': { if (!number(v)) return false; auto x = saturatingCast<std::uint8_t>(v); std::memcpy(out, &x, 1); return true; }
    case 's': { if (!number(v)) return false; auto x = saturatingCast<std::int16_t>(v); std::memcpy(out, &x, 2); return true; }
    case 'S': { if (!number(v)) return false; auto x = saturatingCast<std::uint16_t>(v); std::memcpy(out, &x, 2); return true; }
    case 'i': { if (!number(v)) return false; auto x = saturatingCast<std::int32_t>(v); std::memcpy(out, &x, 4); return true; }
    case 'I': { if (!number(v)) return false; auto x = saturatingCast<std::uint32_t>(v); std::memcpy(out, &x, 4); return true; }
    case 'l':
    case 'q': { if (!number(v)) return false; auto x = saturatingCast<std::int64_t>(v); std::memcpy(out, &x, 8); return true; }
    case 'L':
    case 'Q': { if (!number(v)) return false; auto x = saturatingCast<std::uint64_t>(v); std::memcpy(out, &x, 8); return true; }
    case '^':
        // Only pointers whose encoding starts this way are accepted, and they are passed as null
        // whatever value the page gave.
        if (pointerTypeEncoding.rfind("^{OpaqueJSValue", 0) != 0) return false;
        std::memset(out, 0, sizeof(void*));
        return true;
    default:
        // Objects are set with setObject; structures are not written from values.
        return false;
    }
}

// A first pass finds the brace that closes the opening one, a second collects one character per
// field. "{A={B=dd}i}" gives "{i" with a parsedCount of 11. An encoding without "=" gives an empty
// string and a count of 0.
std::string PGFFIArgument::typeEncodingsFromStructureTypeEncoding(const std::string& encoding, int* parsedCount) {
    if (parsedCount) *parsedCount = 0;
    int depth = 0;
    std::size_t end = std::string::npos;
    for (std::size_t i = 0; i < encoding.size(); ++i) {
        if (encoding[i] == '{') ++depth;
        else if (encoding[i] == '}' && --depth == 0) {
            end = i;
            break;
        }
    }
    if (encoding.empty() || encoding[0] != '{' || end == std::string::npos) {
        logLine("Could not parse structure type encodings for " + encoding);
        return {};
    }
    auto eq = encoding.find('=');
    if (eq == std::string::npos || eq > end) return {};
    // Nested structures and pointers count as one pointer-sized field each.
    std::string fields;
    for (std::size_t i = eq + 1; i < end; ++i) {
        char c = encoding[i];
        if (c == '{') {
            int d = 0;
            std::size_t k = i;
            for (; k < end; ++k) {
                if (encoding[k] == '{') ++d;
                else if (encoding[k] == '}' && --d == 0) break;
            }
            // A nested structure whose size comes out as 0 is marked '?' instead of '{'.
            fields += sizeOfStructure(encoding.substr(i, k - i + 1)) ? '{' : '?';
            i = k;
        } else if (c == '^') {
            fields += '^';
            if (i + 1 < end && encoding[i + 1] == '{') {
                int d = 0;
                std::size_t k = i + 1;
                for (; k < end; ++k) {
                    if (encoding[k] == '{') ++d;
                    else if (encoding[k] == '}' && --d == 0) break;
                }
                // Jumps over the structure pointed to, so that its fields are not taken for fields
                // of this one.
                i = k;
            } else if (i + 1 < end) {
                ++i;
            }
        } else {
            fields += c;
        }
    }
    if (parsedCount) *parsedCount = static_cast<int>(end + 1);
    return fields;
}

namespace {

// Finds the brace that matches the one at i. In "{A={B=d}i}" index 0 leads to 9 and index 3 to 7;
// npos means that none was found before end.
std::size_t closingBrace(const std::string& s, std::size_t i, std::size_t end) {
    int d = 0;
    for (std::size_t k = i; k < end; ++k) {
        if (s[k] == '{') ++d;
        else if (s[k] == '}' && --d == 0) return k;
    }
    return std::string::npos;
}

// Size and alignment of a structure encoding; size 0 when it cannot be read
// or nests deeper than the platform reads type encodings.
std::pair<std::size_t, std::size_t> structLayout(const std::string& encoding, std::size_t depth) {
    // Each nested structure is a recursive call, so this limit also bounds the stack that a deeply
    // nested encoding can use.
    if (depth > platform::kMaxTypeEncodingNesting) {
        logLine("Could not parse structure type encodings for " + encoding);
        return {0, 1};
    }
    std::size_t end = encoding.empty() || encoding[0] != '{' ? std::string::npos
                                                              : closingBrace(encoding, 0, encoding.size());
    if (end == std::string::npos) {
        logLine("Could not parse structure type encodings for " + encoding);
        return {0, 1};
    }
    auto eq = encoding.find('=');
    if (eq == std::string::npos || eq > end) return {0, 1};
    std::size_t offset = 0, maxAlign = 1;
    for (std::size_t i = eq + 1; i < end; ++i) {
        char c = encoding[i];
        std::size_t size = 0, align = 0;
        if (c == '{') {
            std::size_t k = closingBrace(encoding, i, end);
            if (k == std::string::npos) return {0, 1};
            auto inner = structLayout(encoding.substr(i, k - i + 1), depth + 1);
            size = inner.first;
            align = inner.second;
            i = k;
        } else if (c == '^') {
            size = align = sizeof(void*);
            if (i + 1 < end && encoding[i + 1] == '{') {
                std::size_t k = closingBrace(encoding, i + 1, end);
                if (k == std::string::npos) return {0, 1};
                i = k;
            } else if (i + 1 < end) {
                ++i;
            }
        } else {
            size = PGFFIArgument::sizeForType(c);
            align = PGFFIArgument::alignmentForType(c);
            // One field that cannot be placed fails the whole layout, because the offsets after it
            // would be unknown.
            if (c == '{' || align == 0) return {0, 1};
        }
        if (size == 0) return {0, 1};
        // Padding goes in before the field: in "{S=cd}" the c ends at 1, the d starts at 8 and
        // ends at 16. "{S=dc}" ends at 9 and reaches 16 through the final rounding.
        offset = roundUp(offset, align) + size;
        if (align > maxAlign) maxAlign = align;
    }
    // Rounded up to the alignment, as the compiler lays the structure out.
    return {roundUp(offset, maxAlign), maxAlign};
}

}  // namespace

std::size_t PGFFIArgument::sizeOfStructure(const std::string& encoding) { return structLayout(encoding, 0).first; }

bool PGFFIArgument::prepareCallInterface(const std::vector<std::shared_ptr<PGFFIArgument>>& arguments,
                                         ffi_type* returnType, ffi_cif& cif, std::vector<ffi_type*>& types) {
    types.clear();
    if (!returnType) return false;
    for (const auto& arg : arguments) {
        ffi_type* t = arg ? arg->ffiType() : nullptr;
        // libffi allows void only as a return type. The list is emptied on refusal, so callers do
        // not see a partial one.
        if (!t || t == &ffi_type_void) {
            types.clear();
            return false;
        }
        types.push_back(t);
    }
    return ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()), returnType,
                        types.empty() ? nullptr : types.data()) == FFI_OK;
}
