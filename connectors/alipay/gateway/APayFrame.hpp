#pragma once
// The cashier gateway frame: how the gateway client (APayProcessor) builds a
// request body and reads a reply body. All lengths are five ASCII digits.
//
//   request: "%05d" P | P bytes protocol JSON | envelope of the parameter piece (APaySecurity.hpp)
//   reply:   "%05d" P | P bytes protocol JSON | "%05d" D | D bytes 3DES of the result JSON
//
// The parameter piece is gzip-compressed when that gives data (zip type 2)
// and sent as it is otherwise (zip type 1); a reply's zip type comes from its
// "Msp-Gzip" header, and a reply without one (type 0) is plain JSON.
//
// Reply bodies are untrusted: malformed lengths, short bodies, JSON that does
// not parse or nests too deep, gunzipped output over 16 MiB give no result and
// nothing throws. Any thread; every call works in its own buffers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/alipay/gateway/APTaskInfoData.hpp"

namespace alipay {

class APayFrame {
public:
    using Bytes = std::vector<std::uint8_t>;
    // The largest piece five digits can frame.
    static constexpr std::size_t kMaxPiece = 99999;
    // The most a reply may unpack to.
    static constexpr std::size_t kMaxGunzipOutput = std::size_t{16} << 20;

    enum ZipType : std::int64_t { kZipNone = 0, kZipPlain = 1, kZipGzip = 2 };

    // Receives a decoding failure of a reply that is not a log reply:
    // "deCryptGzip(decrypt err)" or "deCryptGzip(unzip err)", and a detail
    // text (empty). The gateway client passes it on to tracking.
    using BizErrorReport = std::function<void(const std::string& error, const std::string& detail)>;

    // The request body, setting `zipType` (0 when there is no parameter
    // piece). None when there is no protocol piece, or when the protocol
    // piece or the enciphered parameter piece would be over 99999 bytes: such
    // a request is never sent; nor is one whose parameter piece can't be
    // enciphered (no usable public key): it never goes without it.
    static std::optional<Bytes> reqDataWithProto(const std::optional<Bytes>& proto, const std::optional<Bytes>& param,
                                                 std::int64_t& zipType, const APTaskInfoData& info);
    // Compresses the parameter piece, sets `zipType` and returns its envelope.
    static std::optional<Bytes> enCryptGzipData(const Bytes& param, std::int64_t& zipType, const APTaskInfoData& info);

    // The reply's result dictionary, or none.
    static std::optional<nlohmann::json> processRepData(const std::optional<Bytes>& body, std::int64_t zipType,
                                                        const APTaskInfoData& info, bool isLogReq,
                                                        const BizErrorReport& report = {});
    // Deciphers, gunzips for type 2 and parses the enciphered piece.
    static std::optional<nlohmann::json> deCryptGzipData(const Bytes& data, std::int64_t zipType,
                                                         const APTaskInfoData& info, bool isLogReq,
                                                         const BizErrorReport& report = {});
    // 2 or 1 by the first header named "msp-gzip" in any case, read as a
    // boolean; 0 without one.
    static std::int64_t getZipTypeFromHeader(const nlohmann::json& headers);

    // gzip (zlib, default level, window 31); none for empty input.
    static std::optional<Bytes> gzipCompressWithData(const Bytes& data);
    // gzip or zlib stream (window 47) to its end; none for empty input, a
    // broken or cut stream, or output over 16 MiB.
    static std::optional<Bytes> gzipDecompressWithData(const Bytes& data);

    // True when the result holds "public_key", after storing the key when
    // it is usable (APaySecurity::savePublicKey).
    static bool needUpdatePublicKeyWithJson(const std::optional<nlohmann::json>& result);
    // Stores "tid" and "client_key" when both are non-empty texts; gives the
    // result back unchanged.
    static const nlohmann::json& parseResponseDict(const nlohmann::json& result);
};

}  // namespace alipay
