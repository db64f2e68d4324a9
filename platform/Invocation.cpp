#include "platform/Invocation.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {

namespace {

// Structure types live as long as the process, one per distinct encoding.
struct StructType {
    ffi_type type{};
    std::vector<ffi_type*> elements;
};

std::mutex g_structMutex;
std::map<std::string, std::unique_ptr<StructType>>& structTypes() {
    static auto* types = new std::map<std::string, std::unique_ptr<StructType>>();
    return *types;
}

void logBad(char c) {
    ObjectRuntime::shared().log(std::string("Bad type encoding ") + (c ? std::string(1, c) : std::string("(end)")));
}

bool isQualifier(char c) { return std::strchr("rnNoORVA", c) != nullptr && c != 0; }

// The index just past the bracketed group that starts at `i` (open/close),
// or npos when it never closes.
std::size_t matchClose(const std::string& s, std::size_t i, char open, char close) {
    int depth = 0;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] == open) ++depth;
        else if (s[k] == close && --depth == 0) return k + 1;
        else if (s[k] == '"') {
            auto q = s.find('"', k + 1);
            if (q == std::string::npos) return std::string::npos;
            k = q;
        }
    }
    return std::string::npos;
}

// Skips one type without judging it (pointees only need to be consumed).
std::size_t skipType(const std::string& s, std::size_t i) {
    while (i < s.size() && isQualifier(s[i])) ++i;
    if (i >= s.size()) return std::string::npos;
    switch (s[i]) {
    case '{': return matchClose(s, i, '{', '}');
    case '(': return matchClose(s, i, '(', ')');
    case '[': return matchClose(s, i, '[', ']');
    case '^': return skipType(s, i + 1);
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
    default: return i + 1;
    }
}

std::size_t skipOffset(const std::string& s, std::size_t i) {
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
    return i;
}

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

bool parseAt(const std::string& s, std::size_t& i, TypeEncoding& out);

bool parseStruct(const std::string& s, std::size_t& i, TypeEncoding& out) {
    std::size_t end = matchClose(s, i, '{', '}');
    if (end == std::string::npos) {
        ObjectRuntime::shared().log("Could not parse structure type encodings for " + s.substr(i));
        return false;
    }
    std::string text = s.substr(i, end - i);
    std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 >= text.size() - 1) {
        ObjectRuntime::shared().log("Could not parse structure type encodings for " + text);
        return false;
    }
    std::string fields = text.substr(eq + 1, text.size() - eq - 2);
    std::vector<TypeEncoding> parts;
    for (std::size_t k = 0; k < fields.size();) {
        TypeEncoding f;
        if (!parseAt(fields, k, f)) return false;
        if (f.isVoid()) {
            logBad('v');
            return false;
        }
        parts.push_back(std::move(f));
    }
    {
        std::lock_guard lock(g_structMutex);
        auto& slot = structTypes()[text];
        if (!slot) {
            auto st = std::make_unique<StructType>();
            for (auto& p : parts) st->elements.push_back(p.ffi);
            st->elements.push_back(nullptr);
            st->type.type = FFI_TYPE_STRUCT;
            st->type.elements = st->elements.data();
            if (ffi_get_struct_offsets(FFI_DEFAULT_ABI, &st->type, nullptr) != FFI_OK) return false;
            slot = std::move(st);
        }
        out.ffi = &slot->type;
    }
    out.text = text;
    out.code = '{';
    out.size = out.ffi->size;       // libffi's layout: padded to the alignment
    out.align = out.ffi->alignment;
    i = end;
    return true;
}

bool parseAt(const std::string& s, std::size_t& i, TypeEncoding& out) {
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
        if (!parseStruct(s, i, out)) return false;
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
        if (s.compare(i, 3, "@?<") == 0) {
            std::string inner = s.substr(i + 3, next - i - 4);
            out.blockSignature = MethodSignature::signatureWithObjCTypes(inner);
            if (!out.blockSignature || out.blockSignature->numberOfArguments() == 0 ||
                !out.blockSignature->argumentType(0).isBlock())
                return false;
        }
        i = next;
    } else if (c == '^') {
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
    out.text = s.substr(start, i - start);
    if (out.code == '@' && out.text.size() > 1 && out.text[1] == '"') out.text = "@";
    i = skipOffset(s, i);
    return true;
}

std::size_t roundUp(std::size_t v, std::size_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

}  // namespace

struct SignatureBuilder {
    static std::shared_ptr<MethodSignature> build(const std::string& types) {
        auto sig = std::make_shared<MethodSignature>();
        sig->types_ = types;
        std::size_t i = 0;
        if (!parseAt(types, i, sig->return_)) return nullptr;
        while (i < types.size()) {
            TypeEncoding e;
            if (!parseAt(types, i, e)) return nullptr;
            if (e.isVoid()) {
                logBad('v');
                return nullptr;
            }
            sig->args_.push_back(std::move(e));
        }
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
    if (types.empty()) {
        logBad(0);
        return nullptr;
    }
    std::shared_ptr<const MethodSignature> sig = SignatureBuilder::build(types);
    if (!sig) return nullptr;
    std::unique_lock lock(mutex);
    return cache->emplace(types, std::move(sig)).first->second;
}

bool MethodSignature::parseType(const std::string& text, TypeEncoding& out) {
    std::size_t i = 0;
    return parseAt(text, i, out);
}

// ---- Invocation

Invocation::Invocation(std::shared_ptr<const MethodSignature> signature) : signature_(std::move(signature)) {
    std::size_t units = (signature_->frameSize() + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    frame_ = std::make_unique<std::max_align_t[]>(std::max<std::size_t>(units, 1));
    std::memset(frame_.get(), 0, std::max<std::size_t>(units, 1) * sizeof(std::max_align_t));
    values_.resize(signature_->numberOfArguments());
    set_.assign(signature_->numberOfArguments(), false);
    for (std::size_t k = 0; k < values_.size(); ++k) values_[k] = slot(k);
}

Invocation::~Invocation() = default;

unsigned char* Invocation::slot(std::size_t index) const {
    return reinterpret_cast<unsigned char*>(frame_.get()) + signature_->argumentOffset(index);
}

void Invocation::setTarget(Id target) {
    target_ = std::move(target);
    if (values_.empty()) return;
    Object* raw = target_.get();
    std::memcpy(slot(0), &raw, sizeof raw);
    set_[0] = true;
}

void Invocation::setSelector(const std::string& selector) {
    selector_ = selector;
    if (values_.size() < 2) return;
    const char* text = selector_.c_str();
    std::memcpy(slot(1), &text, sizeof text);
    set_[1] = true;
}

bool Invocation::setArgument(std::size_t index, const void* bytes, std::size_t size) {
    if (index < 2 || index >= values_.size()) return false;
    const TypeEncoding& t = signature_->argumentType(index);
    if (size != t.size || !bytes) return false;
    std::memcpy(slot(index), bytes, size);
    set_[index] = true;
    return true;
}

bool Invocation::setObjectArgument(std::size_t index, Id object) {
    if (index < 2 || index >= values_.size() || signature_->argumentType(index).code != '@') return false;
    Object* raw = object.get();
    std::memcpy(slot(index), &raw, sizeof raw);
    if (object) retained_.push_back(std::move(object));
    set_[index] = true;
    return true;
}

bool Invocation::setStringArgument(std::size_t index, const std::string& text) {
    if (index < 2 || index >= values_.size()) return false;
    char code = signature_->argumentType(index).code;
    if (code != '*' && code != ':') return false;
    texts_.push_back(std::make_unique<std::string>(text));
    const char* p = texts_.back()->c_str();
    std::memcpy(slot(index), &p, sizeof p);
    set_[index] = true;
    return true;
}

bool Invocation::isArgumentSet(std::size_t index) const { return index < set_.size() && set_[index]; }

const void* Invocation::argumentStorage(std::size_t index) const {
    return index < values_.size() ? slot(index) : nullptr;
}

void Invocation::invoke(void* imp) {
    if (!imp) return;
    void* ret = reinterpret_cast<unsigned char*>(frame_.get()) + signature_->returnOffset();
    std::memset(ret, 0, signature_->frameSize() - signature_->returnOffset());
    ffi_call(signature_->cif(), FFI_FN(imp), ret, values_.empty() ? nullptr : values_.data());
}

const void* Invocation::returnValue() const {
    return reinterpret_cast<const unsigned char*>(frame_.get()) + signature_->returnOffset();
}

// ---- Native closures

std::unique_ptr<NativeClosure> NativeClosure::make(std::shared_ptr<const MethodSignature> signature,
                                                   Handler handler) {
    if (!signature || !handler) return nullptr;
    std::unique_ptr<NativeClosure> c(new NativeClosure());
    c->signature_ = std::move(signature);
    c->handler_ = std::move(handler);
    c->closure_ = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &c->code_));
    if (!c->closure_) return nullptr;
    if (ffi_prep_closure_loc(c->closure_, c->signature_->cif(), &NativeClosure::trampoline, c.get(), c->code_) !=
        FFI_OK)
        return nullptr;
    return c;
}

NativeClosure::~NativeClosure() {
    if (closure_) ffi_closure_free(closure_);
}

void NativeClosure::trampoline(ffi_cif*, void* ret, void** args, void* self) {
    auto* c = static_cast<NativeClosure*>(self);
    const TypeEncoding& r = c->signature_->methodReturnType();
    if (ret && !r.isVoid()) std::memset(ret, 0, std::max<std::size_t>(r.size, sizeof(ffi_arg)));
    c->handler_(args, ret);
}

std::shared_ptr<Block> Block::make(std::shared_ptr<const MethodSignature> signature, Handler handler) {
    if (!signature || !handler || signature->numberOfArguments() == 0 || !signature->argumentType(0).isBlock())
        return nullptr;
    auto block = std::make_shared<Block>();
    block->closure_ = NativeClosure::make(signature, [handler = std::move(handler)](void** args, void* ret) {
        const Block* self = *static_cast<Block* const*>(args[0]);
        handler(*self, args + 1, ret);
    });
    if (!block->closure_) return nullptr;
    ObjectRuntime::shared().adopt(*block, "NSBlock");
    return block;
}

}  // namespace platform
