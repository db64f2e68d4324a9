/*
 * Wraps mbed TLS for digests, HMAC, AES and triple DES, RSA and random bytes, and adds its own
 * hex, base64 and UUID text. Failures come back as an empty optional, byte vector or string, not
 * as exceptions. Both cipher directions run through one block-by-block routine that does the
 * chaining and padding itself. RSA encryption, RSA decryption and random bytes share one
 * process-wide generator, which has to be used with its mutex held; key generation seeds a private
 * one.
 */
#include "platform/Crypto.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include <mbedtls/aes.h>
#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/des.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include "platform/MbedHandle.hpp"

namespace platform::crypto {

namespace {

// Gives null for a kind outside the enum or one the library was built without. The Digest
// constructor turns that into a digest that stays unusable.
const mbedtls_md_info_t* mdInfo(DigestKind kind) {
    switch (kind) {
    case DigestKind::MD5: return mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
    case DigestKind::SHA1: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    case DigestKind::SHA256: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    }
    return nullptr;
}

Bytes oneShot(DigestKind kind, const void* data, std::size_t size) {
    const auto* info = mdInfo(kind);
    Bytes out(mbedtls_md_get_size(info));
    // Stands in as a valid address when there is no input, so callers may pass a null pointer with
    // size 0.
    static const unsigned char empty = 0;
    const auto* in = size ? static_cast<const unsigned char*>(data) : &empty;
    if (mbedtls_md(info, in, size, out.data()) != 0) return {};
    return out;
}

// A seeded deterministic generator over the system entropy source.
class Random {
public:
    Random() {
        static const char personal[] = "platform.crypto.random";
        // The label is mixed into the seed without its terminating zero. If seeding fails the
        // object still exists, but fill refuses every non-empty or empty request, so callers test
        // ok() or the result.
        ok_ = mbedtls_ctr_drbg_seed(drbg_.get(), mbedtls_entropy_func, entropy_.get(),
                                    reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1) == 0;
    }
    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;

    bool ok() const { return ok_; }
    // The library limits how much one call may return, so long requests are served in chunks. On
    // failure part of the buffer may already be written and must not be used.
    bool fill(unsigned char* out, std::size_t count) {
        if (!ok_) return false;
        while (count > 0) {
            std::size_t chunk = std::min<std::size_t>(count, MBEDTLS_CTR_DRBG_MAX_REQUEST);
            if (mbedtls_ctr_drbg_random(drbg_.get(), out, chunk) != 0) return false;
            out += chunk;
            count -= chunk;
        }
        return true;
    }
    // Adapts fill to the generator signature mbed TLS expects, where zero means success. The
    // opaque pointer must be a Random; when it is the shared one, the caller has to hold
    // randomMutex for the whole library call.
    static int callback(void* self, unsigned char* out, std::size_t len) {
        return static_cast<Random*>(self)->fill(out, len) ? 0 : MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
    }

private:
    // The generator reads the entropy context: it is declared second so it goes first.
    MbedHandle<mbedtls_entropy_context> entropy_ = makeMbed<mbedtls_entropy_context>();
    MbedHandle<mbedtls_ctr_drbg_context> drbg_ = makeMbed<mbedtls_ctr_drbg_context>();
    bool ok_ = false;
};

// The process-wide generator; calls are serialised.
std::mutex& randomMutex() {
    static std::mutex m;
    return m;
}
Random& sharedRandom() {
    // Never deleted, so it can still be used while static objects are being destroyed.
    static Random* r = new Random();
    return *r;
}

// Key material sits in these buffers briefly; wipe it on the way out.
struct Wipe {
    // A borrowed pointer: declare the Wipe after its buffer, so it runs first, and do not resize
    // the buffer afterwards, or the address goes stale.
    void* p;
    std::size_t n;
    ~Wipe() { mbedtls_platform_zeroize(p, n); }
};

// One block cipher in ECB form: key schedule for a direction plus a block function.
class BlockCipher {
public:
    virtual ~BlockCipher() = default;
    virtual std::size_t blockSize() const = 0;
    // Transforms exactly blockSize() bytes in the direction chosen when the key was set; chaining
    // is left to the caller.
    virtual bool block(const unsigned char* in, unsigned char* out) = 0;
};

class AesBlock : public BlockCipher {
public:
    bool setKey(const Bytes& key, bool encrypt) {
        if (key.size() != 16 && key.size() != 24 && key.size() != 32) return false;
        // AES needs the direction twice, in the key schedule and again on each block call, so it
        // is remembered here.
        encrypt_ = encrypt;
        auto bits = static_cast<unsigned>(key.size() * 8);
        return (encrypt ? mbedtls_aes_setkey_enc(ctx_.get(), key.data(), bits)
                        : mbedtls_aes_setkey_dec(ctx_.get(), key.data(), bits)) == 0;
    }
    std::size_t blockSize() const override { return 16; }
    bool block(const unsigned char* in, unsigned char* out) override {
        return mbedtls_aes_crypt_ecb(ctx_.get(), encrypt_ ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, in, out) == 0;
    }

private:
    MbedHandle<mbedtls_aes_context> ctx_ = makeMbed<mbedtls_aes_context>();
    bool encrypt_ = true;
};

// The direction lies entirely in the key schedule, so unlike the AES class this one stores no
// flag.
class Des3Block : public BlockCipher {
public:
    // 24-byte keys are three independent keys; 16-byte keys are the two-key form (K1, K2, K1).
    bool setKey(const Bytes& key, bool encrypt) {
        if (key.size() == 24) {
            return (encrypt ? mbedtls_des3_set3key_enc(ctx_.get(), key.data()) : mbedtls_des3_set3key_dec(ctx_.get(), key.data())) == 0;
        }
        if (key.size() == 16) {
            return (encrypt ? mbedtls_des3_set2key_enc(ctx_.get(), key.data()) : mbedtls_des3_set2key_dec(ctx_.get(), key.data())) == 0;
        }
        return false;
    }
    std::size_t blockSize() const override { return 8; }
    bool block(const unsigned char* in, unsigned char* out) override {
        return mbedtls_des3_crypt_ecb(ctx_.get(), in, out) == 0;
    }

private:
    MbedHandle<mbedtls_des3_context> ctx_ = makeMbed<mbedtls_des3_context>();
};

// Returns null when the key length does not fit the cipher: 16, 24 or 32 bytes for AES, 16 or 24
// for triple DES.
std::unique_ptr<BlockCipher> makeCipher(Cipher cipher, const Bytes& key, bool encrypt) {
    if (cipher == Cipher::AES) {
        auto c = std::make_unique<AesBlock>();
        if (!c->setKey(key, encrypt)) return nullptr;
        return c;
    }
    auto c = std::make_unique<Des3Block>();
    if (!c->setKey(key, encrypt)) return nullptr;
    return c;
}

// An empty IV selects ECB; any other IV selects CBC and must be exactly one block long. Without
// padding, the input must be a whole number of blocks in both directions.
std::optional<Bytes> crypt(Cipher cipher, const Bytes& key, const Bytes& iv, const Bytes& input, bool padding,
                           bool encrypting) {
    auto c = makeCipher(cipher, key, encrypting);
    if (!c) return std::nullopt;
    const std::size_t bs = c->blockSize();
    const bool cbc = !iv.empty();
    if (cbc && iv.size() != bs) return std::nullopt;

    Bytes in;
    if (encrypting) {
        in = input;
        if (padding) {
            // The pad is 1 to a full block long, and each pad byte holds its length. With 16-byte
            // blocks, 20 bytes get 12 bytes of value 12, and 16 bytes get a whole extra block, so
            // the last byte can always be read as a pad length.
            std::size_t pad = bs - (in.size() % bs);
            in.insert(in.end(), pad, static_cast<std::uint8_t>(pad));
        } else if (in.size() % bs != 0) {
            return std::nullopt;
        }
    } else {
        if (input.size() % bs != 0) return std::nullopt;
        // Also protects the pad check below, which reads the last output byte.
        if (padding && input.empty()) return std::nullopt;  // a padded text is at least one block
        in = input;
    }

    Bytes out(in.size());
    // Sized for the larger of the two block sizes; triple DES uses just the first 8 bytes.
    std::array<unsigned char, 16> chain{};
    std::array<unsigned char, 16> tmp{};
    if (cbc) std::memcpy(chain.data(), iv.data(), bs);
    for (std::size_t off = 0; off < in.size(); off += bs) {
        const unsigned char* src = in.data() + off;
        unsigned char* dst = out.data() + off;
        if (!cbc) {
            if (!c->block(src, dst)) return std::nullopt;
        } else if (encrypting) {
            // CBC mixes each plain block with the previous ciphertext block, or with the IV for
            // the first, before encrypting it.
            for (std::size_t i = 0; i < bs; ++i) tmp[i] = src[i] ^ chain[i];
            if (!c->block(tmp.data(), dst)) return std::nullopt;
            std::memcpy(chain.data(), dst, bs);
        } else {
            if (!c->block(src, tmp.data())) return std::nullopt;
            // The reverse order: decrypt first, then remove the previous ciphertext block. The
            // next chain value is the input block, which is still intact because input and output
            // are separate buffers.
            for (std::size_t i = 0; i < bs; ++i) dst[i] = tmp[i] ^ chain[i];
            std::memcpy(chain.data(), src, bs);
        }
    }

    if (!encrypting && padding) {
        // Check the whole pad without branching on where it goes wrong.
        const std::size_t pad = out.back();
        // Uses | rather than || so that both comparisons are evaluated. A length of zero or above
        // the block size is invalid.
        unsigned bad = (pad == 0) | (pad > bs);
        for (std::size_t i = 1; i <= bs; ++i) {
            // Every byte of the last block is visited, and the mask makes those outside the pad
            // count for nothing. If the last byte is 12, the final 12 bytes must all be 12, and 32
            // decrypted bytes shrink to 20.
            unsigned inPad = i <= pad;
            bad |= inPad & (out[out.size() - i] != pad);
        }
        if (bad) {
            // The wrongly padded plaintext is erased before the buffer is freed.
            mbedtls_platform_zeroize(out.data(), out.size());
            return std::nullopt;
        }
        out.resize(out.size() - pad);
    }
    return out;
}

// mbed TLS wants PEM text NUL-terminated with the terminator counted; DER as is.
Bytes keyInput(const Bytes& key) {
    Bytes in = key;
    static const char marker[] = "-----BEGIN";
    // Finds the marker anywhere in the data, so text ahead of the PEM header does not hide it. The
    // marker's own terminator is left out of the comparison.
    bool pem = std::search(in.begin(), in.end(), marker, marker + sizeof marker - 1) != in.end();
    if (pem && (in.empty() || in.back() != 0)) in.push_back(0);
    return in;
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes the high half of each byte first, so 0x2F becomes "2f" or "2F" depending on the digit
// table, which must hold 16 characters.
std::string hex(const Bytes& bytes, const char* digits) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0xF]);
    }
    return s;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for characters outside the alphabet, including '=', which the decoder handles before
// calling this.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Once ok is false it stays false, so an error during any update surfaces as an empty result from
// finish.
struct Digest::Impl {
    MbedHandle<mbedtls_md_context_t> ctx = makeMbed<mbedtls_md_context_t>();
    const mbedtls_md_info_t* info = nullptr;
    bool finished = false;
    bool ok = false;
};

Digest::Digest(DigestKind kind) : impl_(std::make_unique<Impl>()) {
    const auto* info = mdInfo(kind);
    impl_->info = info;
    // The short-circuit keeps the order the library needs: the context is set up before hashing
    // starts. The zero asks for a plain digest without HMAC state.
    impl_->ok = info && mbedtls_md_setup(impl_->ctx.get(), info, 0) == 0 && mbedtls_md_starts(impl_->ctx.get()) == 0;
}

Digest::~Digest() = default;

void Digest::update(const void* data, std::size_t size) {
    if (!impl_->ok || impl_->finished || size == 0) return;
    if (mbedtls_md_update(impl_->ctx.get(), static_cast<const unsigned char*>(data), size) != 0) impl_->ok = false;
}

// Works once. A second call returns an empty vector, and updates after the first are ignored.
Bytes Digest::finish() {
    if (!impl_->ok || impl_->finished) return {};
    impl_->finished = true;
    Bytes out(mbedtls_md_get_size(impl_->info));
    if (mbedtls_md_finish(impl_->ctx.get(), out.data()) != 0) return {};
    return out;
}

Bytes md5(const void* data, std::size_t size) { return oneShot(DigestKind::MD5, data, size); }
Bytes sha1(const void* data, std::size_t size) { return oneShot(DigestKind::SHA1, data, size); }
Bytes sha256(const void* data, std::size_t size) { return oneShot(DigestKind::SHA256, data, size); }

Bytes hmac(DigestKind kind, const Bytes& key, const void* data, std::size_t size) {
    const auto* info = mdInfo(kind);
    Bytes out(mbedtls_md_get_size(info));
    static const unsigned char empty = 0;
    // An empty key is allowed: the library gets a valid address together with length zero.
    const auto* k = key.empty() ? &empty : key.data();
    const auto* in = size ? static_cast<const unsigned char*>(data) : &empty;
    if (mbedtls_md_hmac(info, k, key.size(), in, size, out.data()) != 0) return {};
    return out;
}

std::string hexLower(const Bytes& bytes) { return hex(bytes, kHex); }
std::string hexUpper(const Bytes& bytes) { return hex(bytes, kHexUpper); }

std::optional<Bytes> encrypt(Cipher cipher, const Bytes& key, const Bytes& iv, const Bytes& plain, bool padding) {
    return crypt(cipher, key, iv, plain, padding, true);
}

std::optional<Bytes> decrypt(Cipher cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool padding) {
    return crypt(cipher, key, iv, data, padding, false);
}

// Accepts the public key as PEM or DER. PKCS#1 v1.5 padding takes at least 11 bytes, so a 1024-bit
// key (128 bytes) carries at most 117 bytes of plaintext, and longer input fails. The padding is
// random, so equal inputs normally give different outputs.
std::optional<Bytes> rsaEncryptPKCS1(const Bytes& publicKey, const Bytes& plain) {
    if (publicKey.empty()) return std::nullopt;
    auto pk = makeMbed<mbedtls_pk_context>();

    Bytes in = keyInput(publicKey);
    if (mbedtls_pk_parse_public_key(pk.get(), in.data(), in.size()) != 0) return std::nullopt;
    // Must come before the RSA context is taken out, since the parser also accepts other key
    // types.
    if (!mbedtls_pk_can_do(pk.get(), MBEDTLS_PK_RSA)) return std::nullopt;
    mbedtls_rsa_set_padding(mbedtls_pk_rsa(*pk), MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);

    Bytes out(mbedtls_pk_get_len(pk.get()));
    std::size_t outLen = 0;
    static const unsigned char empty = 0;
    // Held until return, because the encryption draws its padding from the shared generator
    // through the callback.
    std::lock_guard lock(randomMutex());
    auto& rng = sharedRandom();
    if (!rng.ok()) return std::nullopt;
    if (mbedtls_pk_encrypt(pk.get(), plain.empty() ? &empty : plain.data(), plain.size(), out.data(), &outLen, out.size(),
                           &Random::callback, &rng) != 0) {
        return std::nullopt;
    }
    out.resize(outLen);
    return out;
}

std::optional<Bytes> rsaDecryptPKCS1(const Bytes& privateKey, const Bytes& data) {
    if (privateKey.empty() || data.empty()) return std::nullopt;
    auto pk = makeMbed<mbedtls_pk_context>();

    Bytes in = keyInput(privateKey);
    // Placed after keyInput, whose appended terminator may move the buffer. It erases this copy on
    // every return path; the caller's key is untouched.
    Wipe wipe{in.data(), in.size()};
    // No password is passed, so an encrypted private key is refused.
    if (mbedtls_pk_parse_key(pk.get(), in.data(), in.size(), nullptr, 0) != 0) return std::nullopt;
    if (!mbedtls_pk_can_do(pk.get(), MBEDTLS_PK_RSA)) return std::nullopt;
    mbedtls_rsa_set_padding(mbedtls_pk_rsa(*pk), MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);

    Bytes out(mbedtls_pk_get_len(pk.get()));
    std::size_t outLen = 0;
    std::lock_guard lock(randomMutex());
    auto& rng = sharedRandom();
    if (!rng.ok()) return std::nullopt;
    // The generator blinds the private operation.
    if (mbedtls_pk_decrypt(pk.get(), data.data(), data.size(), out.data(), &outLen, out.size(), &Random::callback, &rng) !=
        0) {
        return std::nullopt;
    }
    // The buffer was as long as the modulus; outLen is what remains once the padding is removed.
    out.resize(outLen);
    return out;
}

std::optional<RSAKeyPair> rsaGenerate(unsigned bits) {
    // Sizes outside 512 to 8192 bits, or odd ones, are turned down before the costly seeding and
    // prime search.
    if (bits < 512 || bits > 8192 || bits % 2 != 0) return std::nullopt;
    // Key generation is slow; a generator of its own keeps the shared one free.
    Random rng;
    if (!rng.ok()) return std::nullopt;
    auto pk = makeMbed<mbedtls_pk_context>();
    if (mbedtls_pk_setup(pk.get(), mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0) return std::nullopt;
    if (mbedtls_rsa_gen_key(mbedtls_pk_rsa(*pk), &Random::callback, &rng, bits, 65537) != 0) return std::nullopt;

    std::vector<unsigned char> buf(16000);
    // One buffer serves both PEM texts, the private one written last, and is wiped on return. The
    // strings in the result are separate copies that are not wiped.
    Wipe wipe{buf.data(), buf.size()};
    RSAKeyPair pair;
    if (mbedtls_pk_write_pubkey_pem(pk.get(), buf.data(), buf.size()) != 0) return std::nullopt;
    // The PEM writers terminate their output with a zero, so the buffer can be read as a C string.
    pair.publicPEM = reinterpret_cast<const char*>(buf.data());
    if (mbedtls_pk_write_key_pem(pk.get(), buf.data(), buf.size()) != 0) return std::nullopt;
    pair.privatePEM = reinterpret_cast<const char*>(buf.data());
    return pair;
}

// Walks the DER structure by hand before letting the library build the key, so trailing or extra
// bytes at any level are refused. The result keeps the decoded bytes next to the modulus length.
std::optional<RSAPublicKeyInfo> parseRSAPublicKeyBase64(std::string_view base64) {
    auto der = base64Decode(base64);
    if (!der || der->empty()) return std::nullopt;
    unsigned char* p = der->data();
    unsigned char* const end = p + der->size();
    std::size_t len = 0;
    // On success p stands at the first content byte and len holds the content length, which was
    // checked against the limit. It does not skip the content, so the code moves p itself, or
    // leaves it in place to step into a nested element.
    auto tag = [&](unsigned char* limit, int want) { return mbedtls_asn1_get_tag(&p, limit, &len, want) == 0; };

    // SubjectPublicKeyInfo, spanning every decoded byte.
    if (!tag(end, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) || p + len != end) return std::nullopt;
    // AlgorithmIdentifier: rsaEncryption, then nothing or a NULL that closes it.
    if (!tag(end, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) return std::nullopt;
    unsigned char* const algEnd = p + len;
    static const unsigned char kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    if (!tag(algEnd, MBEDTLS_ASN1_OID) || len != sizeof kRsaEncryption ||
        std::memcmp(p, kRsaEncryption, len) != 0)
        return std::nullopt;
    p += len;
    if (p != algEnd && (!tag(algEnd, MBEDTLS_ASN1_NULL) || len != 0 || p != algEnd)) return std::nullopt;
    // The key bits: no unused bits, exactly one RSAPublicKey inside, ending the outer SEQUENCE.
    if (!tag(end, MBEDTLS_ASN1_BIT_STRING) || len < 1 || p + len != end || *p != 0) return std::nullopt;
    // Steps over the unused-bits count that opens a BIT STRING, to reach the key inside.
    ++p;
    if (!tag(end, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) || p + len != end) return std::nullopt;
    // Modulus first, then exponent. Both point into the decoded buffer, so it must stay alive and
    // unmoved until the import below.
    const unsigned char* integers[2];
    std::size_t sizes[2];
    for (int i = 0; i < 2; ++i) {
        // Non-negative: a set top bit would be a negative number in DER.
        if (!tag(end, MBEDTLS_ASN1_INTEGER) || len == 0 || (p[0] & 0x80) != 0) return std::nullopt;
        integers[i] = p;
        sizes[i] = len;
        p += len;
    }
    if (p != end) return std::nullopt;

    auto pk = makeMbed<mbedtls_pk_context>();
    if (mbedtls_pk_setup(pk.get(), mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0) return std::nullopt;
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(*pk);
    // Only the modulus and the exponent are supplied; the null pairs are the private parts. The
    // library then completes the context and checks that the two values can form a public key.
    if (mbedtls_rsa_import_raw(rsa, integers[0], sizes[0], nullptr, 0, nullptr, 0, nullptr, 0, integers[1], sizes[1]) !=
            0 ||
        mbedtls_rsa_complete(rsa) != 0 || mbedtls_rsa_check_pubkey(rsa) != 0)
        return std::nullopt;
    RSAPublicKeyInfo info;
    info.modulusBytes = mbedtls_rsa_get_len(rsa);
    // Moved last, since the integer pointers refer to this buffer.
    info.der = std::move(*der);
    return info;
}

std::string base64Encode(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Rounds up to whole groups of four characters: 3 bytes need 4, and 4 bytes need 8.
    std::string out((size + 2) / 3 * 4, '\0');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, o += 4) {
        // Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "Man" is 0x4D616E
        // and becomes "TWFu".
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    // The pointer already stands at the last group here. One leftover byte fills two characters,
    // so "M" gives "TQ=="; two fill three, so "Ma" gives "TWE=".
    if (size - i == 1) {
        const std::uint32_t v = std::uint32_t{p[i]} << 16;
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
    } else if (size - i == 2) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
    }
    return out;
}

// Strict decoding: the length must be a multiple of four and unknown characters are refused. Empty
// text is valid and gives an empty vector, not a failure.
std::optional<Bytes> base64Decode(std::string_view text, bool ignoreWhitespace) {
    std::string clean;
    if (ignoreWhitespace) {
        clean.reserve(text.size());
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            clean.push_back(c);
        }
        // The view now points into the local string, which is declared outside the block so that
        // it outlives the loop.
        text = clean;
    }
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding only at the very end, only in the last two places.
                if (!last || k < 2) return std::nullopt;
                ++pads;
                v[k] = 0;
                continue;
            }
            if (pads > 0) return std::nullopt;  // data after padding
            v[k] = base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits under the padding must be zero, so every text has one decoding.
        if (pads == 1 && (n & 0xFF) != 0) return std::nullopt;
        // "TQ==" gives 0x4D0000 and passes. "TR==" gives 0x4D1000, whose low 16 bits are not zero,
        // so it is refused although its first byte is the same.
        if (pads == 2 && (n & 0xFFFF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pads < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pads < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

// Returns either the full count or an empty vector, so callers that ask for a non-zero count can
// detect failure by the size.
Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (count == 0) return out;
    std::lock_guard lock(randomMutex());
    if (!sharedRandom().fill(out.data(), count)) return {};
    return out;
}

namespace {
std::mutex& uuidSourceMutex() {
    static std::mutex m;
    return m;
}
std::function<std::string()>& uuidSource() {
    static std::function<std::string()> source;
    return source;
}
}  // namespace

// An empty function brings back random UUIDs.
void setUUIDSourceForTesting(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(uuidSourceMutex());
    uuidSource() = std::move(source);
}

std::string uuidString() {
    {
        std::lock_guard<std::mutex> lock(uuidSourceMutex());
        // The source runs with the mutex held, so it must not call uuidString or replace the
        // source itself. Its text is returned unchanged.
        if (uuidSource()) return uuidSource()();
    }
    Bytes b = randomBytes(16);
    if (b.size() != 16) return {};
    // Keeps the low four bits and sets the high ones: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string hex = hexUpper(b);
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12, which gives 36 characters with the
    // dashes.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace platform::crypto
