#pragma once
// The gateway's side of the cashier frame, for tests: a key pair the tests
// set as the gateway public key, a reader of request bodies and a writer of
// reply bodies.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "connectors/alipay/gateway/APKKeychainBindingsController.hpp"
#include "connectors/alipay/gateway/APTaskInfoData.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace alipaytest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes jsonBytes(const nlohmann::json& j) { return bytesOf(j.dump()); }

inline std::string fiveDigits(std::size_t n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%05zu", n);
    return buf;
}

// DER body of a PEM text.
inline Bytes pemBody(const std::string& pem) {
    const auto start = pem.find('\n') + 1;
    const auto end = pem.find("-----END");
    return platform::crypto::base64Decode(pem.substr(start, end - start), true).value_or(Bytes{});
}

// One 1024-bit pair for the whole test program (generation is slow).
inline const platform::crypto::RSAKeyPair& gatewayKeys() {
    static const auto pair = *platform::crypto::rsaGenerate(1024);
    return pair;
}
inline std::string gatewayPublicKeyBase64() { return platform::crypto::base64Encode(pemBody(gatewayKeys().publicPEM)); }

// What a request body carries, as the gateway reads it.
struct DecodedRequest {
    nlohmann::json protocol;
    bool hasEnvelope = false;
    std::string wrappedLength, payloadLength;
    std::string key;  // the unwrapped request key
    Bytes piece;      // the parameter piece as sent (compressed or not)
};

inline std::optional<DecodedRequest> decodeRequest(const Bytes& body) {
    auto text = [&](std::size_t at, std::size_t n) { return std::string(body.begin() + at, body.begin() + at + n); };
    if (body.size() < 5) return std::nullopt;
    const std::size_t p = std::stoul(text(0, 5));
    if (body.size() < 5 + p) return std::nullopt;
    DecodedRequest out;
    out.protocol = nlohmann::json::parse(text(5, p), nullptr, false);
    std::size_t at = 5 + p;
    if (at == body.size()) return out;
    out.hasEnvelope = true;
    out.wrappedLength = text(at, 5);
    const std::size_t k = std::stoul(out.wrappedLength);
    auto key = platform::crypto::rsaDecryptPKCS1(bytesOf(gatewayKeys().privatePEM), Bytes(body.begin() + at + 5, body.begin() + at + 5 + k));
    if (!key) return std::nullopt;
    out.key.assign(key->begin(), key->end());
    at += 5 + k;
    out.payloadLength = text(at, 5);
    const std::size_t d = std::stoul(out.payloadLength);
    if (body.size() != at + 5 + d) return std::nullopt;
    auto piece = platform::crypto::decrypt(platform::crypto::Cipher::TripleDES, bytesOf(out.key), {},
                                           Bytes(body.begin() + at + 5, body.end()));
    if (!piece) return std::nullopt;
    out.piece = *piece;
    return out;
}

// A reply body: the protocol piece, then (when given) the result enciphered
// under `key`, gzip-compressed first when `gzip` is set.
inline Bytes replyBody(const nlohmann::json& protocol, const std::optional<Bytes>& result, const std::string& key,
                       bool gzip) {
    const std::string proto = protocol.dump();
    Bytes out = bytesOf(fiveDigits(proto.size()) + proto);
    if (!result) return out;
    Bytes piece = gzip ? *alipay::APayFrame::gzipCompressWithData(*result) : *result;
    auto enciphered = *platform::crypto::encrypt(platform::crypto::Cipher::TripleDES, bytesOf(key), {}, piece);
    const std::string d = fiveDigits(enciphered.size());
    out.insert(out.end(), d.begin(), d.end());
    out.insert(out.end(), enciphered.begin(), enciphered.end());
    return out;
}

// The parameters a decoded request carries ("Msp-Gzip" true: the piece is
// gzip-compressed); discarded JSON when they do not read.
inline nlohmann::json requestParams(const DecodedRequest& frame, bool gzipped) {
    Bytes piece = frame.piece;
    if (gzipped) piece = alipay::APayFrame::gzipDecompressWithData(piece).value_or(Bytes{});
    return nlohmann::json::parse(std::string(piece.begin(), piece.end()), nullptr, false);
}

// The gateway's reply body to a decoded request: `result` enciphered under
// the request's key, uncompressed (sent with "Msp-Gzip: false").
inline std::string resultReply(const DecodedRequest& frame, const nlohmann::json& result) {
    const Bytes body = replyBody(nlohmann::json{{"data", nlohmann::json::object()}}, jsonBytes(result), frame.key, false);
    return std::string(body.begin(), body.end());
}

// Points the cashier gateway at a loopback server on `port`, with the tests'
// public key.
inline void useLoopbackGateway(int port) {
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.cashierGateway = "http://127.0.0.1:" + std::to_string(port);
    endpoints.cashierPublicKey = gatewayPublicKeyBase64();
    platform::ServiceEndpointSettings::set(endpoints);
}

// A fresh sandbox whose gateway public key is the tests' pair.
class GatewayTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.shop"}});
        alipay::APKKeychainBindingsController::sharedKeychainBindingsController().makeAfresh();
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.cashierPublicKey = gatewayPublicKeyBase64();
        platform::ServiceEndpointSettings::set(endpoints);
    }
    void TearDown() override {
        platform::ServiceEndpointSettings::reset();
        platform::Bundle::mainBundle().setInfoDictionary(nlohmann::json::object());
        qvtest::PlatformTest::TearDown();
    }
};

}  // namespace alipaytest
