/*
 * Turns texts, dictionaries and byte buffers into the forms that are hashed, stored or uploaded.
 * Three paths run through it: a dictionary becomes sorted "key=value&" text that a digest can be
 * taken of; a record is enciphered and then put in Base64, with the inverse for reading; and an
 * upload payload is compressed, prefixed and put in web-safe Base64. The functions keep no state
 * between calls, and the steps of a path pass an empty optional along, so a failure early on
 * reaches the caller as none.
 */
#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "APSecSecuritySDK/Sources/common/ASSCryptoRoutines.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "platform/Crypto.hpp"
#include "platform/Utf8.hpp"

namespace apsec {

using nlohmann::json;
using Bytes = ASSCommonUtils::Bytes;

namespace {

// Collation rank of one byte: punctuation and symbols, then digits, then
// letters without regard to case, then everything outside ASCII.
std::pair<int, int> collationRank(unsigned char c) {
    // Pairs compare class first and byte second: '_' gives {0, 95}, '1' gives {1, 49}, and 'A' and
    // 'a' both give {2, 97}.
    if (c >= 0x80) return {3, c};
    if (c >= '0' && c <= '9') return {1, c};
    if (c >= 'A' && c <= 'Z') return {2, c - 'A' + 'a'};
    if (c >= 'a' && c <= 'z') return {2, c};
    return {0, c};
}

// Gives std::sort a strict order: the first differing rank decides, digit by digit and not by
// numeric value.
bool collatesBefore(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto ra = collationRank(static_cast<unsigned char>(a[i]));
        auto rb = collationRank(static_cast<unsigned char>(b[i]));
        if (ra != rb) return ra < rb;
    }
    // A key that is a prefix of another goes first, so "IE1" precedes "IE10".
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // equal but for case: a fixed order all the same
}

// A value as the platform describes it in a "%@" format.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::string: return v.get<std::string>();
        case json::value_t::boolean: return v.get<bool>() ? "1" : "0";
        case json::value_t::null: return "<null>";
        case json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case json::value_t::number_float: {
            const double d = v.get<double>();
            // Whole doubles print without a fraction: 2.0 gives "2", where dump() would give
            // "2.0". The 1e15 bound keeps the cast within long long.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
                return std::to_string(static_cast<long long>(d));
            return v.dump();
        }
        // Nested objects and arrays become compact JSON. The replace handler substitutes U+FFFD
        // for bytes that are not UTF-8, where the default handler would throw.
        default: return v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// Releases the state zlib allocated inside the stream, not the z_stream itself, which is a local
// of gzipData.
struct DeflateEnd {
    void operator()(z_stream* s) const { deflateEnd(s); }
};

}  // namespace

std::optional<std::string> ASSCommonUtils::getValueFromDictionary(const json& dictionary, const std::string& key,
                                                                  const std::optional<std::string>& defaultValue) {
    if (!dictionary.is_object()) return defaultValue;
    auto it = dictionary.find(key);
    // No conversion is tried: a number or a null stored under the key gives the default too.
    if (it == dictionary.end() || !it->is_string()) return defaultValue;
    return it->get<std::string>();
}

std::string ASSCommonUtils::getValueFromProperty(const std::optional<std::string>& value) {
    return value ? *value : std::string();
}

bool ASSCommonUtils::isBlankString(const std::optional<std::string>& text) {
    if (!text) return true;
    return std::all_of(text->begin(), text->end(), [](char c) { return c == ' '; });
}

std::string ASSCommonUtils::stringFromSortedDictionary(const json& dictionary) {
    if (!dictionary.is_object()) return {};
    std::vector<std::string> keys;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) keys.push_back(it.key());
    // The JSON object iterates in its own key order, so the keys are sorted again here; a digest
    // of the text depends on this order.
    std::sort(keys.begin(), keys.end(), collatesBefore);
    std::string out;
    // Nothing is escaped and the last pair keeps its "&": {"b": 1, "A": true} gives "A=1&b=1&".
    for (const auto& key : keys) out += key + "=" + describe(dictionary.at(key)) + "&";
    return out;
}

std::string ASSCommonUtils::sha1FromString(std::string_view text) {
    return platform::crypto::hexLower(platform::crypto::sha1(text));
}

std::optional<std::string> ASSCommonUtils::md5FromString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::crypto::hexLower(platform::crypto::md5(*text));
}

std::optional<std::string> ASSCommonUtils::encryptWithAESandBASE64(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Empty text comes back from componentEncrypt still empty, so its result is decided by the
    // Base64 encoder below.
    auto cipher = routines::componentEncrypt(Bytes(text->begin(), text->end()));
    if (!cipher) return std::nullopt;
    return ASSSecurityGTMBase64::stringByEncodingData(*cipher);
}

std::optional<std::string> ASSCommonUtils::decryptStringWithBASE64andAES(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto cipher = ASSSecurityGTMBase64::decodeString(*text);
    if (!cipher) return std::nullopt;
    auto plain = routines::componentDecrypt(*cipher);
    if (!plain || plain->empty()) return std::nullopt;
    std::string out(plain->begin(), plain->end());
    // Decryption under a wrong key can pass the padding check by chance; this test turns away
    // results that are not text.
    if (!platform::isValidUTF8(out)) return std::nullopt;
    return out;
}

std::optional<Bytes> ASSCommonUtils::gzipData(const std::optional<Bytes>& bytes) {
    // Present but empty bytes stop here, while absent bytes go on with no input and yield a valid
    // gzip stream of length zero content.
    if (bytes && bytes->empty()) return std::nullopt;
    constexpr std::size_t kChunk = 16384;
    z_stream stream{};
    if (bytes) {
        // avail_in is a uInt, so a larger size would be cut short by the cast below.
        if (bytes->size() > UINT32_MAX) return std::nullopt;
        stream.next_in = const_cast<Bytef*>(bytes->data());
        stream.avail_in = static_cast<uInt>(bytes->size());
    }
    // 31 is 15 window bits plus 16, which asks zlib for a gzip header and trailer in place of the
    // zlib ones.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // Taken only once initialisation has succeeded; from here each return path runs deflateEnd.
    std::unique_ptr<z_stream, DeflateEnd> owner(&stream);
    Bytes out(kChunk);
    for (;;) {
        // Starts at 16384 bytes and grows by as much whenever the output is full. The output
        // pointer is worked out afresh each round because resize may move the buffer.
        if (stream.total_out >= out.size()) out.resize(out.size() + kChunk);
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        const int rc = deflate(&stream, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        // Z_OK under Z_FINISH means output is still pending, so the loop goes round with more
        // room; other codes are failures.
        if (rc != Z_OK) return std::nullopt;
    }
    out.resize(stream.total_out);
    return out;
}

std::optional<Bytes> ASSCommonUtils::formatDataForServer(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    Bytes out{'g', 'z', 'i', 'p'};
    out.insert(out.end(), bytes->begin(), bytes->end());
    return out;
}

std::optional<std::string> ASSCommonUtils::encodeBase64Data(const std::optional<Bytes>& bytes) {
    if (!bytes || bytes->empty()) return std::nullopt;
    return ASSSecurityGTMBase64::stringByWebSafeEncodingData(*bytes, true);
}

std::optional<std::string> ASSCommonUtils::gzipAndBase64String(const std::optional<std::string>& text) {
    std::optional<Bytes> utf8;
    // Absent text stays absent and so uploads as an empty gzip stream, whereas "" becomes empty
    // bytes and gives none.
    if (text) utf8 = Bytes(text->begin(), text->end());
    return encodeBase64Data(formatDataForServer(gzipData(utf8)));
}

std::optional<std::string> ASSCommonUtils::encodeBase64(const Bytes& bytes) {
    return ASSSecurityGTMBase64::stringByEncodingData(bytes);
}

}  // namespace apsec
