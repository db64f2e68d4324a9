#pragma once
// Text in named character sets, converted with the system's iconv.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct TextConversion {
    enum class Status {
        Ok,
        UnknownCharset,  // a name iconv does not know, or one carrying iconv options ("//…")
        Invalid,         // input bytes that are not text in the source charset
        Unencodable,     // a character the target charset has no code for
        TooLarge,        // input above kMaxConvertedBytes
    };
    Status status = Status::Ok;
    std::string bytes;  // the converted text (empty unless Ok)
    bool ok() const { return status == Status::Ok; }
};

// Longest input the converter takes (bytes).
inline constexpr std::size_t kMaxConvertedBytes = 64u << 20;

// Converts `input`, text in the charset `from`, into the charset `to`. Names
// are IANA or iconv names ("utf-8", "ISO-8859-1", "GBK", "UTF-16", ...),
// compared without regard to case. Nothing is dropped or transliterated: an
// invalid or incomplete byte sequence, or a character `to` cannot hold,
// fails the whole conversion.
TextConversion convertText(std::string_view input, std::string_view from, std::string_view to);

// Decodes `bytes` written in the charset an IANA name gives ("utf-8",
// "ISO-8859-1", "GBK", "Shift_JIS", ...) into UTF-8 text. Nothing when the
// name is unknown or the bytes are not text in that charset.
std::optional<std::string> decodeText(std::string_view bytes, std::string_view ianaCharsetName);

const char* textConversionStatusText(TextConversion::Status status);

}  // namespace platform
