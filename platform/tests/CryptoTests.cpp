/*
 * Checks digests, HMAC, ciphers, RSA, Base64 and random data against published vectors, round
 * trips and inputs that must be refused. Failure is reported through an empty optional, so most
 * refusals are a plain EXPECT_FALSE. The RSA tests generate fresh keys and use small DER helpers
 * to cut the public key apart and rebuild it in other forms. Those helpers expect well-formed
 * input and are no general parser.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Crypto.hpp"

namespace crypto_tests {

using namespace platform::crypto;

namespace {

// Takes two digits at a time; an odd last digit is dropped. Empty text gives empty bytes, which
// the tests use for a missing IV.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads one DER tag and length at `p`; returns the offset of its contents.
std::size_t derContents(const Bytes& der, std::size_t p, std::size_t* length) {
    // A length byte below 0x80 is the length itself. Otherwise its low seven bits count the
    // big-endian length bytes that follow: 0x81 0x9F gives length 159 and a three-byte header.
    // at() throws if the header runs past the end of the data.
    std::size_t len = der.at(p + 1);
    std::size_t header = 2;
    if (len & 0x80) {
        std::size_t n = len & 0x7F;
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | der.at(p + 2 + i);
        header += n;
    }
    if (length) *length = len;
    return p + header;
}

// The DER body of a PEM text.
Bytes pemBody(const std::string& pem) {
    // The body starts after the first line break, which ends the BEGIN line. It is itself broken
    // into lines, so the decoder is told to ignore whitespace. Text that does not decode gives
    // empty bytes.
    auto start = pem.find('\n') + 1;
    auto end = pem.find("-----END");
    auto der = base64Decode(pem.substr(start, end - start), true);
    return der ? *der : Bytes{};
}

// The PKCS#1 RSAPublicKey inside a SubjectPublicKeyInfo.
Bytes rsaPublicKeyOf(const Bytes& spki) {
    std::size_t algLen = 0, bitsLen = 0;
    // The result is the offset of the contents, so the next call reads the algorithm identifier
    // nested inside. For a 1024-bit key with the usual NULL parameters the contents start at 3,
    // the identifier ends at 18 and the bit string contents start at 21.
    std::size_t alg = derContents(spki, 0, nullptr);           // outer SEQUENCE
    std::size_t afterAlg = derContents(spki, alg, &algLen) + algLen;
    std::size_t bits = derContents(spki, afterAlg, &bitsLen);  // BIT STRING
    // The first content byte of a BIT STRING counts its unused bits and is not part of the key,
    // hence the + 1 at the start but not at the end.
    return Bytes(spki.begin() + bits + 1, spki.begin() + bits + bitsLen);
}

// Breaks the Base64 text into lines of 64 characters, the usual PEM layout. The last line may be
// shorter.
std::string pemWrap(const char* label, const Bytes& der) {
    std::string b64 = base64Encode(der);
    std::string out = std::string("-----BEGIN ") + label + "-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END " + label + "-----\n";
}

}  // namespace

TEST(CryptoDigest, KnownVectorsOneShotAndIncremental) {
    EXPECT_EQ(hexLower(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hexLower(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexLower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexLower(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hexUpper(sha1("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // One million 'a' fed in uneven chunks.
    std::string chunk(997, 'a');
    // Both digests take the same chunks, so one loop covers two algorithms. 997 is not a multiple
    // of the 64-byte block, so input keeps crossing block borders; after 1003 full chunks the last
    // one holds 9 bytes.
    Digest d1(DigestKind::SHA1), d256(DigestKind::SHA256);
    std::size_t left = 1000000;
    while (left) {
        std::size_t n = std::min(left, chunk.size());
        d1.update(chunk.data(), n);
        d256.update(chunk.data(), n);
        left -= n;
    }
    EXPECT_EQ(hexLower(d1.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(hexLower(d256.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    Digest m(DigestKind::MD5);
    m.update("a", 1);
    m.update("bc", 2);
    EXPECT_EQ(m.finish(), md5("abc"));
    // The update after finish() must be ignored, and a second finish() gives empty bytes rather
    // than the earlier digest or a new one.
    m.update("x", 1);
    EXPECT_TRUE(m.finish().empty());  // finished digests take no more input
}

TEST(CryptoHmac, RfcVectors) {
    std::string what = "what do ya want for nothing?";
    EXPECT_EQ(hexLower(hmac(DigestKind::SHA256, bytesOf("Jefe"), what.data(), what.size())),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hexLower(hmac(DigestKind::SHA1, bytesOf("Jefe"), what.data(), what.size())),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(hexLower(hmac(DigestKind::MD5, bytesOf("Jefe"), what.data(), what.size())),
              "750c783e6ab0b503eaa86e310a5db738");
    // A key longer than the block is hashed first.
    std::string big = "Test Using Larger Than Block-Size Key - Hash Key First";
    // The key has 131 bytes and the SHA-256 block 64, so this takes the path that the four-byte
    // key above does not.
    EXPECT_EQ(hexLower(hmac(DigestKind::SHA256, Bytes(131, 0xaa), big.data(), big.size())),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(CryptoCipher, NistVectorsWithoutPadding) {
    struct Case {
        Cipher cipher;
        const char* key;
        const char* iv;
        const char* plain;
        const char* expected;
    } cases[] = {
        // SP 800-38A F.1 / F.2 (first block)
        {Cipher::AES, "2b7e151628aed2a6abf7158809cf4f3c", "", "6bc1bee22e409f96e93d7e117393172a",
         "3ad77bb40d7a3660a89ecaf32466ef97"},
        {Cipher::AES, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "", "6bc1bee22e409f96e93d7e117393172a",
         "bd334f1d6e45f25ff712a214571fa5cc"},
        {Cipher::AES, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "",
         "6bc1bee22e409f96e93d7e117393172a", "f3eed1bdb5d2a03c064b5a7e3db181f8"},
        {Cipher::AES, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        // Triple DES with three equal keys is single DES: the classic DES example.
        {Cipher::TripleDES, "133457799bbcdff1133457799bbcdff1133457799bbcdff1", "", "0123456789abcdef",
         "85e813540f0ab405"},
        {Cipher::TripleDES, "133457799bbcdff1133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The last argument turns padding off. The ciphertext is then exactly as long as the
        // plaintext, as the vectors require, and the plaintext must be whole blocks.
        auto enc = encrypt(c.cipher, fromHex(c.key), fromHex(c.iv), fromHex(c.plain), false);
        ASSERT_TRUE(enc);
        EXPECT_EQ(hexLower(*enc), c.expected);
        auto dec = decrypt(c.cipher, fromHex(c.key), fromHex(c.iv), *enc, false);
        ASSERT_TRUE(dec);
        EXPECT_EQ(hexLower(*dec), c.plain);
    }
}

TEST(CryptoCipher, PaddedRoundTripsAndTwoKeyTripleDes) {
    Bytes iv16 = fromHex("000102030405060708090a0b0c0d0e0f");
    Bytes iv8 = fromHex("0001020304050607");
    // The lengths sit on and around the 8-byte and 16-byte block borders, where padding mistakes
    // show; 0 and 100 cover empty and longer text.
    for (std::size_t len : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u}) {
        Bytes plain(len);
        for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
        for (auto keyLen : {16u, 24u, 32u}) {
            Bytes key(keyLen, 0x42);
            auto enc = encrypt(Cipher::AES, key, iv16, plain);
            ASSERT_TRUE(enc);
            // Padding is added even when the text already fills its last block, so the size always
            // grows: 15 bytes become 16, but 16 become 32.
            EXPECT_EQ(enc->size(), (len / 16 + 1) * 16);
            EXPECT_EQ(decrypt(Cipher::AES, key, iv16, *enc), plain);
        }
        // The three 8-byte parts of this key differ, so all three DES steps matter, unlike with
        // the equal-key vectors above.
        auto enc = encrypt(Cipher::TripleDES, fromHex("0123456789abcdeffedcba987654321089abcdef01234567"), iv8, plain);
        ASSERT_TRUE(enc);
        // The same rule with 8-byte blocks: 7 bytes become 8, 8 become 16 and 17 become 24.
        EXPECT_EQ(enc->size(), (len / 8 + 1) * 8);
        EXPECT_EQ(decrypt(Cipher::TripleDES, fromHex("0123456789abcdeffedcba987654321089abcdef01234567"), iv8, *enc),
                  plain);
    }
    // A 16-byte key is K1 K2 K1.
    Bytes k1k2 = fromHex("0123456789abcdeffedcba9876543210");
    Bytes k1k2k1 = fromHex("0123456789abcdeffedcba98765432100123456789abcdef");
    Bytes plain = bytesOf("two-key triple DES");
    EXPECT_EQ(encrypt(Cipher::TripleDES, k1k2, {}, plain), encrypt(Cipher::TripleDES, k1k2k1, {}, plain));
    // CBC chains: equal blocks encrypt differently, unlike ECB.
    Bytes twoBlocks(32, 0x5a);
    // Padding is off, so 32 bytes stay two blocks and the halves can be compared directly. The
    // empty IV in the second call selects ECB.
    auto cbc = *encrypt(Cipher::AES, Bytes(16, 1), iv16, twoBlocks, false);
    auto ecb = *encrypt(Cipher::AES, Bytes(16, 1), {}, twoBlocks, false);
    EXPECT_NE(Bytes(cbc.begin(), cbc.begin() + 16), Bytes(cbc.begin() + 16, cbc.end()));
    EXPECT_EQ(Bytes(ecb.begin(), ecb.begin() + 16), Bytes(ecb.begin() + 16, ecb.end()));
}

TEST(CryptoCipher, RejectsBadSizesAndPadding) {
    Bytes key(16, 7);
    Bytes block(16, 0);
    // AES keys must have 16, 24 or 32 bytes and Triple DES keys 16 or 24. Each call here breaks a
    // single size rule, so a refusal points at that rule.
    EXPECT_FALSE(encrypt(Cipher::AES, Bytes(15, 1), {}, block));
    EXPECT_FALSE(encrypt(Cipher::AES, Bytes(33, 1), {}, block));
    EXPECT_FALSE(encrypt(Cipher::TripleDES, Bytes(8, 1), {}, block));
    EXPECT_FALSE(encrypt(Cipher::AES, key, Bytes(8, 0), block));        // IV must be one block
    EXPECT_FALSE(encrypt(Cipher::TripleDES, Bytes(24, 1), Bytes(16, 0), block));
    EXPECT_FALSE(encrypt(Cipher::AES, key, {}, Bytes(17, 0), false));   // not whole blocks
    EXPECT_FALSE(decrypt(Cipher::AES, key, {}, Bytes(17, 0)));
    EXPECT_FALSE(decrypt(Cipher::AES, key, {}, Bytes{}));                // padded text has at least a block

    // Decrypted last blocks whose padding is wrong.
    struct Case {
        const char* tail;  // last block as hex
        bool valid;
        std::size_t kept;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e00", false, 0},  // zero pad byte
        {"000102030405060708090a0b0c0d0e11", false, 0},  // longer than a block
        {"000102030405060708090a0b0c030302", false, 0},  // ends 03 03 02
        {"0001020304050607080904040404ff04", false, 0},  // a stray byte inside the pad
        {"000102030405060708090a0b0c0d0e01", true, 15},
        {"10101010101010101010101010101010", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        // The tail is encrypted without padding, so it comes back unchanged as the last decrypted
        // block. The padded decrypt below then judges exactly these bytes: a final 01 removes one
        // byte and keeps 15, while sixteen 10 bytes are all padding and keep none.
        auto enc = encrypt(Cipher::AES, key, {}, fromHex(c.tail), false);
        ASSERT_TRUE(enc);
        auto dec = decrypt(Cipher::AES, key, {}, *enc);
        // An empty plaintext is still a success, so the test looks at has_value() and not at the
        // size alone.
        EXPECT_EQ(dec.has_value(), c.valid);
        if (dec) { EXPECT_EQ(dec->size(), c.kept); }
    }
}

TEST(CryptoRsa, RoundTripWithEveryPublicKeyForm) {
    auto pair = rsaGenerate(1024);
    ASSERT_TRUE(pair);
    EXPECT_NE(pair->publicPEM.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    Bytes spki = pemBody(pair->publicPEM);
    ASSERT_FALSE(spki.empty());
    // Cut out of the generated key, so all four forms below describe the same key and the one
    // private key can decrypt for each of them.
    Bytes pkcs1 = rsaPublicKeyOf(spki);
    Bytes privatePem = bytesOf(pair->privatePEM);
    Bytes plain = bytesOf("order=42&amount=0.01");

    std::vector<std::pair<const char*, Bytes>> forms = {
        {"spki pem", bytesOf(pair->publicPEM)},
        {"spki der", spki},
        {"pkcs1 der", pkcs1},
        {"pkcs1 pem", bytesOf(pemWrap("RSA PUBLIC KEY", pkcs1))},
    };
    for (const auto& [name, key] : forms) {
        SCOPED_TRACE(name);
        auto enc = rsaEncryptPKCS1(key, plain);
        ASSERT_TRUE(enc);
        // RSA output is as long as the modulus, whatever the text length: 1024 bits are 128 bytes.
        EXPECT_EQ(enc->size(), 128u);
        EXPECT_EQ(rsaDecryptPKCS1(privatePem, *enc), plain);
    }
    // Private key as DER too.
    auto enc = *rsaEncryptPKCS1(spki, plain);
    EXPECT_EQ(rsaDecryptPKCS1(pemBody(pair->privatePEM), enc), plain);
    // Random padding: the same text encrypts differently each time.
    EXPECT_NE(rsaEncryptPKCS1(spki, plain), rsaEncryptPKCS1(spki, plain));

    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 128-byte modulus leaves 117 for the text.
    EXPECT_TRUE(rsaEncryptPKCS1(spki, Bytes(117, 1)));   // k - 11 fits
    EXPECT_FALSE(rsaEncryptPKCS1(spki, Bytes(118, 1)));  // one more does not
    EXPECT_FALSE(rsaEncryptPKCS1(bytesOf("not a key"), plain));
    EXPECT_FALSE(rsaEncryptPKCS1({}, plain));
    // The outer header promises more bytes than the 40 that are left, so the key must be refused.
    EXPECT_FALSE(rsaEncryptPKCS1(Bytes(spki.begin(), spki.begin() + 40), plain));

    auto other = rsaGenerate(1024);
    ASSERT_TRUE(other);
    // Another pair's private key must not decrypt the text. Flipping one bit must spoil it for the
    // right key too; this changes enc itself, so it has to stay after the uses of the intact
    // ciphertext.
    EXPECT_FALSE(rsaDecryptPKCS1(bytesOf(other->privatePEM), enc));
    enc[5] ^= 1;
    EXPECT_FALSE(rsaDecryptPKCS1(privatePem, enc));
}

TEST(CryptoBase64, EncodeAndStrictDecode) {
    // The lengths from 0 to 6 run through each remainder modulo 3, and so through no, two and one
    // padding characters.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, text] : vectors) {
        EXPECT_EQ(base64Encode(plain, std::strlen(plain)), text);
        EXPECT_EQ(base64Decode(text), bytesOf(plain));
    }
    // These bytes reach the last two alphabet entries: the bits split into 62, 63 and 60, which
    // are +, / and 8.
    EXPECT_EQ(base64Encode(fromHex("fbff")), "+/8=");

    struct Case {
        const char* text;
        bool ignoreWhitespace;
        std::optional<std::string> decoded;
    } cases[] = {
        {"Zm9v\r\nYmFy", true, "foobar"},
        {" Zm 9v\tYg= = ", true, "foob"},
        {"Zm9v YmFy", false, std::nullopt},  // whitespace only when asked
        {"Zm9", false, std::nullopt},        // length
        {"Zm9vY", false, std::nullopt},
        {"Zm9v!mFy", false, std::nullopt},   // outside the alphabet
        {"Zm9-YmFy", false, std::nullopt},   // URL-safe alphabet is not this one
        {"Zg=a", false, std::nullopt},       // data after padding
        {"Z===", false, std::nullopt},       // too much padding
        {"====", false, std::nullopt},
        {"Zg==Zm8=", false, std::nullopt},   // padding in the middle
        {"Zh==", false, std::nullopt},       // non-zero bits under the padding
        {"Zm9=", false, std::nullopt},
        {"Zg", false, std::nullopt},         // missing padding
    };
    // The decoder must refuse text that a lenient one would accept. In Zh== the h stands for 33,
    // binary 100001, and only its top two bits belong to the byte; the other four must be zero but
    // are 0001.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = base64Decode(c.text, c.ignoreWhitespace);
        // ASSERT stops the test on a mismatch, so both optionals hold a value whenever the
        // contents are compared below.
        ASSERT_EQ(got.has_value(), c.decoded.has_value());
        if (got) { EXPECT_EQ(*got, bytesOf(*c.decoded)); }
    }

    // Random bytes cover values that the text vectors do not. 1000 leaves a remainder of 1 when
    // divided by 3, so the encoded text ends in two padding characters.
    auto random = randomBytes(1000);
    EXPECT_EQ(base64Decode(base64Encode(random)), random);
}

TEST(CryptoRandom, SizesAndFreshness) {
    EXPECT_TRUE(randomBytes(0).empty());
    auto a = randomBytes(5000);  // more than one generator request
    auto b = randomBytes(5000);
    EXPECT_EQ(a.size(), 5000u);
    // Chance equality is out of the question at this size, so equal buffers would mean repeated
    // output. The zero comparison catches a buffer that was never filled.
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(5000, 0));
}

TEST(CryptoRandom, UuidStringsAreUpperCaseVersionFour) {
    const std::string a = uuidString();
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) { EXPECT_EQ(a[i], '-'); }
        else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F'));
    }
    // Character 14 holds the version. Character 19 holds the variant, whose top two bits are 10,
    // which leaves 8, 9, A or B.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
    EXPECT_NE(uuidString(), a);
}

namespace {

// One DER element with its tag and length.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
    // The braces make a vector with the tag as its one element; parentheses would make one of tag
    // zero bytes.
    Bytes out{tag};
    const std::size_t n = content.size();
    // Uses the shortest length form, as DER demands: 13 is written 0D, 159 is 81 9F and 300 is 82
    // 01 2C. Two length bytes are the most written here, so the content must stay below 65536
    // bytes.
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins the parts in order without adding headers; tlv() does that around the result.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The two INTEGER elements (modulus, exponent) of a PKCS#1 RSAPublicKey.
std::pair<Bytes, Bytes> integersOf(const Bytes& pkcs1) {
    std::size_t nLen = 0, eLen = 0;
    const std::size_t n = derContents(pkcs1, derContents(pkcs1, 0, nullptr), &nLen);
    const std::size_t e = derContents(pkcs1, n + nLen, &eLen);
    // Steps back from the contents to the tag, so the whole element is returned. The header has
    // two bytes, plus one from length 0x80 and another from 0x100: a 129-byte modulus has three.
    // The exponent is taken to have a one-byte length.
    return {Bytes(pkcs1.begin() + n - 2 - (nLen >= 0x80) - (nLen >= 0x100), pkcs1.begin() + n + nLen),
            Bytes(pkcs1.begin() + e - 2, pkcs1.begin() + e + eLen)};
}

}  // namespace

TEST(CryptoRsa, StrictPublicKeyParseTakesOnlyAPlainRsaSubjectPublicKeyInfo) {
    auto pair = rsaGenerate(1024);
    ASSERT_TRUE(pair);
    const Bytes spki = pemBody(pair->publicPEM);
    const auto [modulus, exponent] = integersOf(rsaPublicKeyOf(spki));
    const Bytes rsaOid = tlv(0x06, fromHex("2a864886f70d010101"));
    const Bytes ecOid = tlv(0x06, fromHex("2a8648ce3d0201"));
    const Bytes null = tlv(0x05, {});
    // Rebuilds a SubjectPublicKeyInfo with correct lengths around whatever it is given. A refusal
    // is then due to the altered part and not to broken nesting. tail lands inside the bit string,
    // after the key sequence.
    auto build = [&](const Bytes& algContents, std::uint8_t unusedBits, const Bytes& keyContents, const Bytes& tail = {}) {
        return tlv(0x30, cat({tlv(0x30, algContents), tlv(0x03, cat({Bytes{unusedBits}, tlv(0x30, keyContents), tail}))}));
    };
    const Bytes goodKey = cat({modulus, exponent});

    auto parsed = parseRSAPublicKeyBase64(base64Encode(spki));
    ASSERT_TRUE(parsed);
    // Counts the modulus without the leading zero byte that keeps the INTEGER positive; the
    // element itself holds 129 bytes.
    EXPECT_EQ(parsed->modulusBytes, 128u);
    EXPECT_EQ(parsed->der, spki);
    EXPECT_EQ(rsaDecryptPKCS1(bytesOf(pair->privatePEM), *rsaEncryptPKCS1(parsed->der, bytesOf("k"))), bytesOf("k"));
    EXPECT_TRUE(parseRSAPublicKeyBase64(base64Encode(build(rsaOid, 0, goodKey))));  // no NULL parameters

    // The entries made with build() change one part of the accepted shape. The negative modulus
    // keeps only the last 128 bytes, losing the leading zero; the top bit is then set, which DER
    // reads as a minus sign. The line break entry shows that this parser does not skip whitespace,
    // unlike pemBody().
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"not Base64", "MIGf!MA0G"},
        {"line breaks", base64Encode(spki).insert(64, "\n")},
        {"empty", ""},
        {"EC algorithm", base64Encode(build(cat({ecOid, null}), 0, goodKey))},
        {"NULL with contents", base64Encode(build(cat({rsaOid, tlv(0x05, {0})}), 0, goodKey))},
        {"NULL not closing the identifier", base64Encode(build(cat({rsaOid, null, null}), 0, goodKey))},
        {"parameters other than NULL", base64Encode(build(cat({rsaOid, tlv(0x02, {1})}), 0, goodKey))},
        {"unused bits", base64Encode(build(cat({rsaOid, null}), 1, goodKey))},
        {"bytes after the key in the bit string", base64Encode(build(cat({rsaOid, null}), 0, goodKey, {0}))},
        {"bytes after the key info", base64Encode(cat({spki, Bytes{0}}))},
        {"cut short", base64Encode(Bytes(spki.begin(), spki.end() - 3))},
        {"a third integer", base64Encode(build(cat({rsaOid, null}), 0, cat({goodKey, tlv(0x02, {1})})))},
        {"even exponent", base64Encode(build(cat({rsaOid, null}), 0, cat({modulus, tlv(0x02, {2})})))},
        {"negative modulus", base64Encode(build(cat({rsaOid, null}), 0,
                                                cat({tlv(0x02, Bytes(modulus.end() - 128, modulus.end())), exponent})))},
        {"PKCS#1 key alone", base64Encode(rsaPublicKeyOf(spki))},
    };
    for (const auto& c : refused) EXPECT_FALSE(parseRSAPublicKeyBase64(c.text)) << c.name;

    // Other sizes parse; the caller decides what it accepts.
    auto big = rsaGenerate(2048);
    ASSERT_TRUE(big);
    auto bigParsed = parseRSAPublicKeyBase64(base64Encode(pemBody(big->publicPEM)));
    ASSERT_TRUE(bigParsed);
    EXPECT_EQ(bigParsed->modulusBytes, 256u);
}

}  // namespace crypto_tests
