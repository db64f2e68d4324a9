/*
 * Holds the argument frame of one method call and runs the call through libffi. The constructor
 * sizes a zeroed buffer from the signature, the setters copy raw values into its slots, and invoke
 * hands ffi_call the slot addresses collected in values_. The result lands in the same buffer, so
 * returnValue has meaning only after invoke.
 */
#include "platform/Invocation.hpp"

#include <algorithm>
#include <cstring>

namespace platform {

Invocation::Invocation(std::shared_ptr<const MethodSignature> signature) : signature_(std::move(signature)) {
    // Rounds up to whole max_align_t units, so the buffer is aligned for ordinary scalar types:
    // with a 16-byte unit, a 40-byte frame takes 3 units, 48 bytes.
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
    // The slot points into selector_'s own buffer, so selector_ must not change without the slot
    // being rewritten.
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
    // A null object is still stored and marked as set; there is just nothing to retain.
    if (object) retained_.push_back(std::move(object));
    set_[index] = true;
    return true;
}

bool Invocation::setStringArgument(std::size_t index, const std::string& text) {
    if (index < 2 || index >= values_.size()) return false;
    char code = signature_->argumentType(index).code;
    if (code != '*' && code != ':') return false;
    // Each string sits behind a unique_ptr because a short one may keep its characters inside
    // itself, and growing texts_ would otherwise move them away from the stored pointer.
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
    // Clears what an earlier invoke left. The clearing runs to the end of the frame, so it relies
    // on the return area coming after the arguments.
    std::memset(ret, 0, signature_->frameSize() - signature_->returnOffset());
    ffi_call(signature_->cif(), FFI_FN(imp), ret, values_.empty() ? nullptr : values_.data());
}

const void* Invocation::returnValue() const {
    return reinterpret_cast<const unsigned char*>(frame_.get()) + signature_->returnOffset();
}

}  // namespace platform
