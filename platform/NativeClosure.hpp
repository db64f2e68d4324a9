#pragma once
// Native functions made at run time for a declared signature (blocks and
// protocol forwarders).
#include <functional>
#include <memory>

#include <ffi.h>

#include "platform/MethodSignature.hpp"

namespace platform {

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

}  // namespace platform
