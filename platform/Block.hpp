#pragma once
// Blocks: objects carrying a native function of their declared signature.
#include <cstddef>
#include <functional>
#include <memory>

#include <ffi.h>

#include "platform/MethodSignature.hpp"
#include "platform/NativeClosure.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/TypeEncoding.hpp"

namespace platform {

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
