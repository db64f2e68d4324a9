// The cashier gateway frame against the bare libraries on the same input in
// the same run:
//  - a 99,999-byte parameter piece framed (gzip, 3DES-ECB under the request
//    key, the key wrapped with the gateway's 1024-bit RSA key) against zlib's
//    deflate, mbed TLS's 3DES and its public-key parse and encryption;
//  - gunzip of compressible replies from 64 KB to 16 MB against zlib's
//    one-shot `uncompress` into a buffer of the known size, and the growth of
//    its per-byte cost from 1 MB to 16 MB (the buffer grows geometrically).
// Outputs are checked equal (the wrapped keys, whose padding is random, by
// unwrapping both with the private key).
//   bench_alipay_frame [--rounds=9]
#include <mbedtls/des.h>
#include <mbedtls/pk.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "connectors/alipay/gateway/APTaskInfoData.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/MbedHandle.hpp"
#include "platform/Sandbox.hpp"
#include "platform/ServiceEndpoints.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// JSON-like text that compresses about as well as a real order does.
Bytes replyLikeText(std::size_t size) {
    Bytes out;
    out.reserve(size);
    // The fixed seed gives the same text for the same size on every call, so rounds and runs work
    // on identical input.
    unsigned x = 12345;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        const std::string item = "{\"biz_no\":\"" + std::to_string(x % 100000007) + "\",\"amount\":\"" +
                                 std::to_string(x % 9973) + ".00\",\"subject\":\"order item\"},";
        out.insert(out.end(), item.begin(), item.end());
    }
    // The last item usually runs past the requested size; cutting it makes the length exact, at
    // the price of text that may end in the middle of an item.
    out.resize(size);
    return out;
}

// Takes what lies between the first line break, which ends the BEGIN line, and the END marker.
// Line breaks inside the base64 stay in the result.
std::string pemBody(const std::string& pem) {
    const auto start = pem.find('\n') + 1;
    return pem.substr(start, pem.find("-----END") - start);
}

// Compresses in a single deflate call. That works because the output buffer is sized for the worst
// case up front, so Z_FINISH never runs out of room.
Bytes deflateGzip(const Bytes& in) {
    z_stream zs{};
    // Window bits of 31 mean 15 + 16: the full 32 KB window, with a gzip header and trailer
    // instead of zlib's own wrapper.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Must follow deflateInit2, since the bound depends on the wrapper and settings chosen there.
    Bytes out(deflateBound(&zs, in.size()));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Encrypts in ECB mode with padding added by hand. The key must hold at least 24 bytes, three DES
// keys in a row.
Bytes des3(const Bytes& key, const Bytes& in) {
    mbedtls_des3_context ctx;
    mbedtls_des3_init(&ctx);
    mbedtls_des3_set3key_enc(&ctx, key.data());
    // There is always padding, from 1 to 8 bytes, each holding the pad length. 99,999 bytes leave
    // a remainder of 7, so one byte of value 1 is added; an input that is already a multiple of 8
    // gains a whole block of eights.
    const std::size_t pad = 8 - in.size() % 8;
    Bytes out(in.size() + pad);
    std::memcpy(out.data(), in.data(), in.size());
    std::memset(out.data() + in.size(), static_cast<int>(pad), pad);
    // ECB treats each 8-byte block on its own, so encrypting in place is fine.
    for (std::size_t i = 0; i < out.size(); i += 8) mbedtls_des3_crypt_ecb(&ctx, out.data() + i, out.data() + i);
    mbedtls_des3_free(&ctx);
    return out;
}

// Random source in the form mbed TLS expects: 0 means the buffer was filled, anything else makes
// the encryption fail.
int randomBytes(void*, unsigned char* out, std::size_t n) {
    const auto b = platform::crypto::randomBytes(n);
    if (b.size() != n) return -1;
    std::memcpy(out, b.data(), n);
    return 0;
}

// Parses the public key anew on each call, so the timed anchor includes that cost. The random
// padding makes the result differ from call to call even for the same key.
Bytes wrap(const Bytes& der, const Bytes& key) {
    auto pk = platform::makeMbed<mbedtls_pk_context>();
    mbedtls_pk_parse_public_key(pk.get(), der.data(), der.size());
    // The length of the RSA modulus in bytes, 128 for a 1024-bit key, which is also the size of
    // the encrypted block.
    Bytes out(mbedtls_pk_get_len(pk.get()));
    std::size_t len = 0;
    mbedtls_pk_encrypt(pk.get(), key.data(), key.size(), out.data(), &len, out.size(), randomBytes, nullptr);
    out.resize(len);
    return out;
}

// The plain framing: five-digit lengths around the same three library calls.
Bytes frameAnchor(const Bytes& proto, const Bytes& piece, const Bytes& der, const Bytes& key) {
    // Compression has to come before encryption, because encrypted bytes no longer compress.
    const Bytes gz = deflateGzip(piece);
    const Bytes wrapped = wrap(der, key);
    const Bytes payload = des3(key, gz);
    char digits[8];
    Bytes out;
    // The extra 15 bytes are the three five-digit length fields.
    out.reserve(proto.size() + wrapped.size() + payload.size() + 15);
    // A length of 128 becomes "00128". Exactly five characters are copied, so each part must stay
    // at or below 99,999 bytes.
    std::snprintf(digits, sizeof digits, "%05zu", proto.size());
    out.insert(out.end(), digits, digits + 5);
    out.insert(out.end(), proto.begin(), proto.end());
    std::snprintf(digits, sizeof digits, "%05zu", wrapped.size());
    out.insert(out.end(), digits, digits + 5);
    out.insert(out.end(), wrapped.begin(), wrapped.end());
    std::snprintf(digits, sizeof digits, "%05zu", payload.size());
    out.insert(out.end(), digits, digits + 5);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The body with its wrapped key replaced by what it unwraps to.
Bytes unwrapped(Bytes body, std::size_t protoSize, const std::string& privatePem) {
    // Skips the first length field, the proto and the second length field: with a 100-byte proto
    // the wrapped key starts at byte 110 and takes 128 bytes.
    const std::size_t at = 5 + protoSize + 5;
    const Bytes wrapped(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + 128));
    const auto key = platform::crypto::rsaDecryptPKCS1(Bytes(privatePem.begin(), privatePem.end()), wrapped);
    if (!key) return {};
    body.erase(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + 128));
    // The length field in front still says 128 although the key is now shorter. That does not
    // disturb the comparison, as both bodies are changed in the same way.
    body.insert(body.begin() + static_cast<long>(at), key->begin(), key->end());
    return body;
}

void frameBench(int rounds) {
    // A key pair made on the spot supplies the private half, without which the two wrapped keys
    // could not be compared.
    const auto pair = platform::crypto::rsaGenerate(1024);
    // Leaving here still counts as a failure, so the program exits with 1.
    if (!bench::agree(pair.has_value(), "no RSA key pair")) return;
    const std::string publicBase64 = pemBody(pair->publicPEM);
    const Bytes der = *platform::crypto::base64Decode(publicBase64, true);
    // Changes only the cashier key in a copy of the current settings. This must happen before the
    // first reqDataWithProto call, so that our frame can be unwrapped with the private key made
    // above.
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.cashierPublicKey = platform::crypto::base64Encode(der);
    platform::ServiceEndpointSettings::set(endpoints);

    const std::string protoText = R"({"data":{"namespace":"com.alipay.mobilecashier","api_name":"com.alipay.mcpay","api_version":"4.9.0"}})";
    const Bytes proto(protoText.begin(), protoText.end());
    const Bytes piece = replyLikeText(99999);
    const alipay::APTaskInfoData info = alipay::APTaskInfoData::make();
    // Taken from the same info object that is passed to reqDataWithProto, so both sides encrypt
    // under one key.
    const Bytes key = info.cipherKey();

    std::int64_t zipType = 0;
    const auto ours = alipay::APayFrame::reqDataWithProto(proto, piece, zipType, info);
    const Bytes anchor = frameAnchor(proto, piece, der, key);
    // Apart from the RSA padding, all steps are deterministic, so once the keys are unwrapped the
    // bodies must match to the last byte. zipType starts at 0 and must have been set to 2 by the
    // call.
    bench::agree(ours && zipType == 2 && unwrapped(*ours, proto.size(), pair->privatePEM) ==
                                             unwrapped(anchor, proto.size(), pair->privatePEM),
                 "frame: our body and the bare libraries' differ");
    // Equal bytes, not just equal text after unpacking: this holds only while both sides use the
    // same level, window, memory level and strategy.
    bench::agree(alipay::APayFrame::gzipCompressWithData(piece) == deflateGzip(piece), "gzip differs from zlib's");
    const auto ourDes = platform::crypto::encrypt(platform::crypto::Cipher::TripleDES, key, {}, piece);
    bench::agree(ourDes && *ourDes == des3(key, piece), "3DES differs from mbed TLS's");

    // Adding up the output sizes uses each result, so the compiler has no ground to drop the timed
    // work.
    std::size_t sink = 0;
    // A goal of 1.2 lets our path take a fifth longer: 1.2 ms against 1.0 ms just meets it.
    const auto whole = bench::alternate(
        rounds, [&] { sink += alipay::APayFrame::reqDataWithProto(proto, piece, zipType, info)->size(); },
        [&] { sink += frameAnchor(proto, piece, der, key).size(); });
    bench::report("frame of a 99,999-byte piece vs zlib + mbed TLS", whole.ratio(), 1.2,
                  "ours " + bench::ms(whole.ours) + ", bare " + bench::ms(whole.anchor));
    const auto gz = bench::alternate(
        rounds, [&] { sink += alipay::APayFrame::gzipCompressWithData(piece)->size(); },
        [&] { sink += deflateGzip(piece).size(); });
    bench::report("gzip of 99,999 bytes vs zlib", gz.ratio(), 1.2,
                  "ours " + bench::ms(gz.ours) + ", zlib " + bench::ms(gz.anchor));
    const auto des = bench::alternate(
        rounds, [&] { sink += platform::crypto::encrypt(platform::crypto::Cipher::TripleDES, key, {}, piece)->size(); },
        [&] { sink += des3(key, piece).size(); });
    bench::report("3DES of 99,999 bytes vs mbed TLS", des.ratio(), 1.2,
                  "ours " + bench::ms(des.ours) + ", mbed TLS " + bench::ms(des.anchor));
    platform::ServiceEndpointSettings::reset();
}

// Times both sides on the same text, each reading its own wrapper, after one untimed run has shown
// that both give the text back.
bench::Pair gunzipAt(std::size_t size, int rounds) {
    const Bytes text = replyLikeText(size);
    const Bytes gz = deflateGzip(text);
    // uncompress reads zlib streams: the same text in that wrapper.
    uLongf zsize = compressBound(text.size());
    // zsize goes in as the buffer's capacity and comes back as the real compressed length, hence
    // the resize after the call.
    Bytes zlibStream(zsize);
    compress(zlibStream.data(), &zsize, text.data(), text.size());
    zlibStream.resize(zsize);

    // The checking run passes a vector to receive the text; the timed runs pass null, so that copy
    // is not charged to the anchor.
    auto anchor = [&](Bytes* keep) {
        // new[] leaves the bytes unset, whereas a vector would first fill them with zeros and add
        // to the anchor's time.
        std::unique_ptr<Bytef[]> out(new Bytef[size]);
        uLongf outLen = size;
        uncompress(out.get(), &outLen, zlibStream.data(), zlibStream.size());
        if (keep) keep->assign(out.get(), out.get() + outLen);
        return outLen;
    };
    Bytes theirs;
    anchor(&theirs);
    bench::agree(alipay::APayFrame::gzipDecompressWithData(gz) == theirs && theirs == text,
                 "gunzip differs from uncompress at " + std::to_string(size) + " bytes");
    std::size_t sink = 0;
    return bench::alternate(
        rounds, [&] { sink += alipay::APayFrame::gzipDecompressWithData(gz)->size(); },
        [&] { sink += anchor(nullptr); });
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const int rounds = static_cast<int>(args.get("rounds", 9));
    // The temporary root and the bundle identifier are set before any connector code runs; the
    // root is removed again at the end.
    platform::Sandbox::shared().useTemporaryRoot();
    platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.bench"}});

    frameBench(rounds);

    // In bytes: 65,536, 1,048,576 and 16,000,000. The growth report below indexes the second and
    // third, so keep that order when adding sizes.
    const std::size_t sizes[] = {64 << 10, 1 << 20, 16000000};
    bench::Pair results[3];
    for (int i = 0; i < 3; ++i) {
        results[i] = gunzipAt(sizes[i], rounds);
        bench::report("gunzip of " + std::to_string(sizes[i]) + " bytes vs uncompress", results[i].ratio(), 1.5,
                      "ours " + bench::ms(results[i].ours) + ", uncompress " + bench::ms(results[i].anchor));
    }
    // Growth is measured from 1 MB up: below that the reply sits in the cache,
    // which makes uncompress itself look about twice as fast per byte.
    bench::reportScaling("gunzip", results[1].ours, double(sizes[1]), results[2].ours, double(sizes[2]));
    platform::Sandbox::shared().removeTemporaryRoot();
    // Depends on the agreement checks alone; a missed goal still exits with 0.
    return bench::exitStatus();
}
