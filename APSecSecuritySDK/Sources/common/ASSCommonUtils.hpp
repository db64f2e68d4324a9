#pragma once
// Small routines shared by the token flow: text and dictionary checks, the
// sorted key-value text and its digests, the component's record encoding
// (AES then Base64) and the gzip payload format of uploads.
//
// Nothing here throws; a missing input or a failure is an empty optional.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace apsec {

class ASSCommonUtils {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The text stored under `key` when `dictionary` is an object and the value
    // is a text; otherwise `defaultValue`.
    static std::optional<std::string> getValueFromDictionary(const nlohmann::json& dictionary,
                                                             const std::string& key,
                                                             const std::optional<std::string>& defaultValue);
    // The text, or "" for none.
    static std::string getValueFromProperty(const std::optional<std::string>& value);
    // True for none, "" and a text of spaces (U+0020) only; a tab or a line
    // break is not blank.
    static bool isBlankString(const std::optional<std::string>& text);
    // "key=value&" for every member, keys in case-insensitive collation order
    // (punctuation, then digits, then letters; "ID10" before "ID2"); "" for an
    // empty or non-object value.
    static std::string stringFromSortedDictionary(const nlohmann::json& dictionary);
    // 40 lower-case hexadecimal digits.
    static std::string sha1FromString(std::string_view text);
    // 32 lower-case hexadecimal digits; none for none.
    static std::optional<std::string> md5FromString(const std::optional<std::string>& text);

    // E: UTF-8 bytes, AES under the component key, standard Base64 with
    // padding. An empty text has no encoding (none).
    static std::optional<std::string> encryptWithAESandBASE64(const std::optional<std::string>& text);
    // D: the reverse; none when the text is none or empty, the Base64 or the
    // decryption fails, or the result is empty or not UTF-8.
    static std::optional<std::string> decryptStringWithBASE64andAES(const std::optional<std::string>& text);

    // gzip (default level, gzip wrapper) of the bytes; none for empty bytes or
    // a zlib failure; no bytes at all give the gzip stream of nothing.
    static std::optional<Bytes> gzipData(const std::optional<Bytes>& bytes);
    // "gzip" followed by the bytes; none for none.
    static std::optional<Bytes> formatDataForServer(const std::optional<Bytes>& bytes);
    // Web-safe Base64 with padding; none for none or empty bytes.
    static std::optional<std::string> encodeBase64Data(const std::optional<Bytes>& bytes);
    // encodeBase64Data(formatDataForServer(gzipData(UTF-8 bytes of text))).
    static std::optional<std::string> gzipAndBase64String(const std::optional<std::string>& text);
    // Standard Base64 with padding; none for empty bytes.
    static std::optional<std::string> encodeBase64(const Bytes& bytes);
};

}  // namespace apsec
