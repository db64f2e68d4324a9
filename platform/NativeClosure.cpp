/*
 * Makes C function pointers at run time whose calls end in a std::function. NativeClosure::make
 * binds a libffi closure to the new object, and trampoline gets that object back on each call,
 * clears the return value and runs the handler. Block::make builds on this, taking the block
 * itself off the front of the arguments.
 */
#include "platform/NativeClosure.hpp"

#include <algorithm>
#include <cstring>

#include "platform/Block.hpp"

namespace platform {

std::unique_ptr<NativeClosure> NativeClosure::make(std::shared_ptr<const MethodSignature> signature,
                                                   Handler handler) {
    if (!signature || !handler) return nullptr;
    std::unique_ptr<NativeClosure> c(new NativeClosure());
    // Held for the closure's whole life, because libffi keeps using the signature's cif on each
    // call.
    c->signature_ = std::move(signature);
    c->handler_ = std::move(handler);
    c->closure_ = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &c->code_));
    if (!c->closure_) return nullptr;
    // The raw pointer to this object is what trampoline receives, so code() may be called only
    // while the object lives. If this fails, the destructor frees the closure.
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
    // Small integers are returned in a full ffi_arg, so at least that much is cleared: 8 bytes for
    // a one-byte result where ffi_arg is 8 bytes.
    if (ret && !r.isVoid()) std::memset(ret, 0, std::max<std::size_t>(r.size, sizeof(ffi_arg)));
    c->handler_(args, ret);
}

std::shared_ptr<Block> Block::make(std::shared_ptr<const MethodSignature> signature, Handler handler) {
    if (!signature || !handler || signature->numberOfArguments() == 0 || !signature->argumentType(0).isBlock())
        return nullptr;
    auto block = std::make_shared<Block>();
    block->closure_ = NativeClosure::make(signature, [handler = std::move(handler)](void** args, void* ret) {
        // args[0] is the address of the argument holding the block pointer, hence the double step.
        // Taking the block from the call, not from a captured shared_ptr, avoids a cycle that
        // would keep it alive forever. The handler's args[0] is thus the first parameter after the
        // block.
        const Block* self = *static_cast<Block* const*>(args[0]);
        handler(*self, args + 1, ret);
    });
    if (!block->closure_) return nullptr;
    ObjectRuntime::shared().adopt(*block, "NSBlock");
    return block;
}

}  // namespace platform
