#pragma once
// Owned mbed TLS contexts: a context is made and initialised together and
// freed (then released) when its handle goes, on every return path.
//
//   auto pk = platform::makeMbed<mbedtls_pk_context>();
//   mbedtls_pk_parse_key(pk.get(), ...);
#include <memory>

#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/des.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

namespace platform {

// How each context type is set up and torn down.
template <class Context>
struct MbedLifetime;

#define QV_MBED_LIFETIME(type, prefix)                              \
    template <>                                                     \
    struct MbedLifetime<type> {                                     \
        static void init(type* c) { prefix##_init(c); }             \
        static void free(type* c) { prefix##_free(c); }             \
    }

QV_MBED_LIFETIME(mbedtls_aes_context, mbedtls_aes);
QV_MBED_LIFETIME(mbedtls_des3_context, mbedtls_des3);
QV_MBED_LIFETIME(mbedtls_md_context_t, mbedtls_md);
QV_MBED_LIFETIME(mbedtls_pk_context, mbedtls_pk);
QV_MBED_LIFETIME(mbedtls_entropy_context, mbedtls_entropy);
QV_MBED_LIFETIME(mbedtls_ctr_drbg_context, mbedtls_ctr_drbg);

#undef QV_MBED_LIFETIME

template <class Context>
struct MbedDeleter {
    void operator()(Context* c) const {
        MbedLifetime<Context>::free(c);
        delete c;
    }
};

template <class Context>
using MbedHandle = std::unique_ptr<Context, MbedDeleter<Context>>;

// A new, initialised context.
template <class Context>
MbedHandle<Context> makeMbed() {
    auto* c = new Context;
    MbedLifetime<Context>::init(c);
    return MbedHandle<Context>(c);
}

}  // namespace platform
