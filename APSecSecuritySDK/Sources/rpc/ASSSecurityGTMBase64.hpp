#pragma once
// The component's own Base64 (RFC 4648, standard and URL-safe alphabets).
// Deliberately not the platform's codec: its decoding rules are the ones the
// stored records and the gateway were written with.
//
// Encoding: padding always for the standard calls, on request for the
// web-safe ones. No input (zero length) gives nothing rather than empty
// output.
//
// Decoding (untrusted input): the input ends at its length or at its first
// zero byte; tab, LF, VT, FF, CR, space, 0xA0 and 0xFF are skipped wherever
// they stand; any other character outside the alphabet fails. "=" may stand
// only after the second or third character of a group and must complete the
// group ("==" or "="); after it only skipped characters may follow. The
// standard calls require padding; the web-safe ones accept a group of two or
// three characters at the end without it. Leftover bits of an incomplete last
// byte must be zero. Failure, and no input, give nothing.
//
// "Data" results are the ASCII bytes of the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apsec {

using Bytes = std::vector<std::uint8_t>;

class ASSSecurityGTMBase64 {
public:
    static constexpr const char* kStandardCharset =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr const char* kWebSafeCharset =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

    static std::optional<Bytes> encodeData(const Bytes& data);
    static std::optional<Bytes> encodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> stringByEncodingData(const Bytes& data);
    static std::optional<std::string> stringByEncodingBytes(const void* bytes, std::size_t length);

    static std::optional<Bytes> decodeData(const Bytes& data);
    static std::optional<Bytes> decodeBytes(const void* bytes, std::size_t length);
    // A text with characters outside ASCII has no ASCII bytes: nothing.
    static std::optional<Bytes> decodeString(std::string_view text);

    static std::optional<Bytes> webSafeEncodeData(const Bytes& data, bool padded);
    static std::optional<Bytes> webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded);
    static std::optional<std::string> stringByWebSafeEncodingData(const Bytes& data, bool padded);
    static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes, std::size_t length,
                                                                    bool padded);

    static std::optional<Bytes> webSafeDecodeData(const Bytes& data);
    static std::optional<Bytes> webSafeDecodeBytes(const void* bytes, std::size_t length);
    static std::optional<Bytes> webSafeDecodeString(std::string_view text);

    // The two workers every call above goes through. `charset` is one of the
    // two alphabets above.
    static std::optional<Bytes> baseEncode(const void* bytes, std::size_t length, const char* charset,
                                           bool padded);
    static std::optional<Bytes> baseDecode(const void* bytes, std::size_t length, const char* charset,
                                           bool requirePadding);
};

}  // namespace apsec
