/*
 * Builds request bodies and takes reply bodies apart. Going out, the parameter piece is
 * compressed, then enciphered through APaySecurity, then placed behind the length-framed protocol
 * piece; coming in, processRepData undoes these steps in reverse order. The zip type links the
 * stages: getZipTypeFromHeader derives it from the reply's headers, and it decides whether the
 * body is read as plain JSON, deciphered, or deciphered and gunzipped. The same APTaskInfoData
 * must serve a request and its reply, because the reply is deciphered with that key. Reading a
 * reply can also store a tid through APDeviceTidStore.
 */
#include "connectors/alipay/gateway/APayFrame.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>

#include <zlib.h>

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "connectors/alipay/gateway/APDeviceTidStore.hpp"
#include "connectors/alipay/gateway/APaySecurity.hpp"
#include "platform/AsciiText.hpp"

namespace alipay {

namespace {

using nlohmann::json;
using Bytes = APayFrame::Bytes;

// Five ASCII digits at `at`; none when any is not a digit.
std::optional<std::size_t> readLength(const Bytes& body, std::size_t at) {
    // The caller must have checked that five bytes exist from this position, as nothing here looks
    // at the body's size. "00042" gives 42, and the result can't pass 99999, so the sums made with
    // it don't overflow.
    std::size_t n = 0;
    for (std::size_t i = at; i < at + 5; ++i) {
        if (body[i] < '0' || body[i] > '9') return std::nullopt;
        n = n * 10 + (body[i] - '0');
    }
    return n;
}

std::optional<json> parse(const std::uint8_t* data, std::size_t size) {
    return apsec::ASSJsonWrapper::parseCapped(std::string_view(reinterpret_cast<const char*>(data), size));
}

// "data" → "params" of a protocol object, when both are objects.
const json* paramsOf(const json& protocol) {
    // The result points into the protocol object and must not outlive it.
    if (!protocol.is_object()) return nullptr;
    auto data = protocol.find("data");
    if (data == protocol.end() || !data->is_object()) return nullptr;
    auto params = data->find("params");
    if (params == data->end() || !params->is_object()) return nullptr;
    return &*params;
}

// What the platform reads as a true text: after white space, a sign and
// leading zeros, one of "YyTt" or a digit 1-9.
bool readsTrue(const std::string& text) {
    // For example " +007" and "yes" read as true, while "0", "-0", "no" and an empty text read as
    // false.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

std::optional<Bytes> APayFrame::reqDataWithProto(const std::optional<Bytes>& proto, const std::optional<Bytes>& param,
                                                 std::int64_t& zipType, const APTaskInfoData& info) {
    // Set before the first return, so a body without parameters reports type 0 whatever the
    // caller's variable held.
    zipType = kZipNone;
    if (!proto || proto->size() > kMaxPiece) return std::nullopt;
    Bytes body;
    // Runs only once nothing more can fail. The extra room lets the envelope be appended without a
    // second allocation.
    auto protocolPiece = [&](std::size_t more) {
        body.reserve(5 + proto->size() + more);
        APaySecurity::appendLength(body, proto->size());
        body.insert(body.end(), proto->begin(), proto->end());
    };
    if (!param) {
        protocolPiece(0);
        return body;
    }

    // At most 99991 bytes get past the size check below: 99991 is padded to 99992, but 99992 is
    // already a multiple of 8, takes a whole further block and reaches 100000.
    Bytes piece;
    // Compression has to come before enciphering, since enciphered bytes hardly shrink. Empty
    // parameters give no compressed data and so go out as type 1.
    if (auto compressed = gzipCompressWithData(*param); compressed && !compressed->empty()) {
        piece = std::move(*compressed);
        zipType = kZipGzip;
    } else {
        piece = *param;
        zipType = kZipPlain;
    }
    // The enciphered piece is padded to the next multiple of 8.
    if (piece.size() + 8 - piece.size() % 8 > kMaxPiece) return std::nullopt;
    // A request never goes without the parameters it was given.
    auto envelope = APaySecurity::sharedSecurity().encryptData(piece, info);
    if (!envelope) return std::nullopt;
    // Only the protocol piece gets its length written here; the envelope is appended exactly as
    // encryptData returned it.
    protocolPiece(envelope->size());
    body.insert(body.end(), envelope->begin(), envelope->end());
    return body;
}

// Unlike reqDataWithProto, this checks no size limit. The zip type is set before enciphering, so
// it changes even when no envelope comes back.
std::optional<Bytes> APayFrame::enCryptGzipData(const Bytes& param, std::int64_t& zipType, const APTaskInfoData& info) {
    auto compressed = gzipCompressWithData(param);
    const bool gz = compressed && !compressed->empty();
    zipType = gz ? kZipGzip : kZipPlain;
    return APaySecurity::sharedSecurity().encryptData(gz ? *compressed : param, info);
}

std::optional<json> APayFrame::processRepData(const std::optional<Bytes>& body, std::int64_t zipType,
                                              const APTaskInfoData& info, bool isLogReq, const BizErrorReport& report) {
    if (!body || body->empty()) return std::nullopt;
    const Bytes& b = *body;

    if (zipType == kZipNone) {
        auto whole = parse(b.data(), b.size());
        const json* params = whole ? paramsOf(*whole) : nullptr;
        if (!params) return std::nullopt;
        // A reply carrying a public key is cut down to that one entry, the form
        // needUpdatePublicKeyWithJson looks for, and any tid beside it is not stored.
        if (params->contains("public_key")) return json{{"public_key", (*params)["public_key"]}};
        return parseResponseDict(*params);
    }

    if (b.size() < 5) return std::nullopt;
    const auto p = readLength(b, 0);
    if (!p || *p < 1 || b.size() < *p + 5) return std::nullopt;
    auto protocol = parse(b.data() + 5, *p);
    // Checked before the second piece, so a public key reply is understood without deciphering
    // anything. A protocol piece that does not parse is no failure yet, as the enciphered piece
    // may still give the result.
    if (protocol) {
        if (const json* params = paramsOf(*protocol); params && params->contains("public_key"))
            return json{{"public_key", (*params)["public_key"]}};
    }

    // With P = 20 the second length sits at bytes 25 to 29 and its data starts at 30; if D is 16,
    // the body needs at least 46 bytes. Bytes after that are ignored.
    if (b.size() >= *p + 10) {
        // A second length that is not five digits is no length at all: the reply is the protocol object.
        const auto d = readLength(b, *p + 5);
        if (d && *d >= 1 && b.size() >= *p + 10 + *d) {
            const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(*p + 10),
                              b.begin() + static_cast<std::ptrdiff_t>(*p + 10 + *d));
            auto result = deCryptGzipData(piece, zipType, info, isLogReq, report);
            if (!result || !result->is_object()) return std::nullopt;
            return parseResponseDict(*result);
        }
    }
    // Reached when no usable second piece follows. The answer is then the whole protocol object,
    // not its params, and no tid is stored from it.
    if (!protocol || !protocol->is_object()) return std::nullopt;
    return protocol;
}

std::optional<json> APayFrame::deCryptGzipData(const Bytes& data, std::int64_t zipType, const APTaskInfoData& info,
                                               bool isLogReq, const BizErrorReport& report) {
    auto fail = [&](const char* what) -> std::optional<json> {
        if (!isLogReq && report) report(what, "");
        return std::nullopt;
    };
    auto plain = APaySecurity::sharedSecurity().decryptData(data, info);
    if (!plain || plain->empty()) return fail("deCryptGzip(decrypt err)");
    if (zipType == kZipGzip) {
        auto unzipped = gzipDecompressWithData(*plain);
        if (!unzipped || unzipped->empty()) return fail("deCryptGzip(unzip err)");
        *plain = std::move(*unzipped);
    }
    // Text that does not parse gives none without a report, unlike the two failures above.
    return parse(plain->data(), plain->size());
}

std::int64_t APayFrame::getZipTypeFromHeader(const json& headers) {
    if (!headers.is_object()) return kZipNone;
    // The JSON object is sorted by key, so of two spellings the one that sorts first decides:
    // "Msp-Gzip" comes before "msp-gzip".
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        const std::string& name = it.key();
        if (name.size() != 8) continue;
        if (platform::asciiLower(name) != "msp-gzip") continue;
        const json& value = *it;
        if (value.is_string()) return readsTrue(value.get_ref<const std::string&>()) ? kZipGzip : kZipPlain;
        if (value.is_boolean()) return value.get<bool>() ? kZipGzip : kZipPlain;
        if (value.is_number()) return value.get<double>() != 0 ? kZipGzip : kZipPlain;
        // A null, array or object value counts as no header at all.
        return kZipNone;
    }
    return kZipNone;
}

std::optional<Bytes> APayFrame::gzipCompressWithData(const Bytes& data) {
    if (data.empty()) return std::nullopt;
    z_stream zs{};
    // Window bits 31 are 15 for the largest window plus 16 for a gzip wrapper instead of a zlib
    // one.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    // The bound fits the whole stream, so one call finishes it; the room is
    // left uninitialised and only what deflate writes is copied out.
    std::size_t room = deflateBound(&zs, static_cast<uLong>(data.size()));
    auto buffer = std::make_unique_for_overwrite<Bytef[]>(room);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = buffer.get();
    zs.avail_out = static_cast<uInt>(room);
    int ret = Z_OK;
    while ((ret = deflate(&zs, Z_FINISH)) == Z_OK) {
        // Not reached with the bound above; grown all the same should zlib need more.
        auto bigger = std::make_unique_for_overwrite<Bytef[]>(room + 16384);
        // Only the bytes written so far are copied, and the output pointer is then set again
        // because the old buffer is gone.
        std::memcpy(bigger.get(), buffer.get(), zs.total_out);
        buffer = std::move(bigger);
        room += 16384;
        zs.next_out = buffer.get() + zs.total_out;
        zs.avail_out = static_cast<uInt>(room - zs.total_out);
    }
    const std::size_t written = zs.total_out;
    // Runs before the result is checked, so zlib's state is freed on failure too.
    deflateEnd(&zs);
    if (ret != Z_STREAM_END) return std::nullopt;
    return Bytes(buffer.get(), buffer.get() + written);
}

std::optional<Bytes> APayFrame::gzipDecompressWithData(const Bytes& data) {
    // zlib counts its input in a uInt, so a longer size would be cut when assigned to avail_in.
    if (data.empty() || data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream zs{};
    // Window bits 47 are 15 plus 32, which makes zlib tell gzip from zlib by the stream's header.
    if (inflateInit2(&zs, 47) != Z_OK) return std::nullopt;
    // Grown by doubling up to the cap, so large replies cost linear time.
    Bytes out(std::min(std::max<std::size_t>(data.size() + data.size() / 2, 1024), kMaxGunzipOutput));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    int ret = Z_OK;
    bool ok = false;
    while (true) {
        // An input of 1000 bytes starts with 1500 bytes of room, then 3000, 6000 and so on. When
        // the room is full at the cap, the loop ends with ok still false and the output is
        // dropped.
        if (zs.total_out == out.size()) {
            if (out.size() >= kMaxGunzipOutput) break;
            out.resize(std::min(out.size() * 2, kMaxGunzipOutput));
        }
        // Worked out afresh each round, because resize may have moved the buffer.
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        ret = inflate(&zs, Z_SYNC_FLUSH);
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        // Without room used up, no progress means a cut or broken stream.
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;
        if (zs.avail_out != 0) break;
    }
    const std::size_t written = zs.total_out;
    // inflateEnd stands first in the condition so that it runs, and frees zlib's state, even when
    // the stream was broken.
    if (inflateEnd(&zs) != Z_OK || !ok) return std::nullopt;
    out.resize(written);
    return out;
}

bool APayFrame::needUpdatePublicKeyWithJson(const std::optional<json>& result) {
    if (!result || !result->is_object()) return false;
    auto key = result->find("public_key");
    if (key == result->end()) return false;
    // True reports only that the entry is present: a value that is not text is not saved but still
    // gives true.
    if (key->is_string()) APaySecurity::sharedSecurity().savePublicKey(key->get<std::string>());
    return true;
}

// Returns a reference to its own argument, so the caller must keep or copy that object.
// processRepData copies it into its return value before its local JSON is destroyed.
const json& APayFrame::parseResponseDict(const json& result) {
    if (!result.is_object()) return result;
    auto tid = result.find("tid");
    auto clientKey = result.find("client_key");
    if (tid != result.end() && clientKey != result.end() && tid->is_string() && clientKey->is_string() &&
        !tid->get_ref<const std::string&>().empty() && !clientKey->get_ref<const std::string&>().empty())
        APDeviceTidStore::saveTid(*tid, *clientKey);
    return result;
}

}  // namespace alipay
