#pragma once
// UTF-8 checks for text that arrives from pages, other apps, files and peers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF. NUL bytes are well-formed; callers that refuse them
// check separately.
bool isValidUTF8(std::string_view bytes);

// The length of the longest well-formed start of `bytes` (by the same rules):
// `bytes.size()` when all of it is, else where the first bad or unfinished
// sequence begins.
std::size_t validUTF8Prefix(std::string_view bytes);

// Undoes "%XX" escapes ('+' stays as it is); nullopt when an escape is cut
// short or not hexadecimal, or when the result is not UTF-8.
std::optional<std::string> percentDecodeUTF8(std::string_view text);

// The length of UTF-8 text as the platform's strings count it, in UTF-16
// code units: one for each byte that is not a continuation byte, two for
// the lead byte of a four-byte sequence (a surrogate pair). The text is not
// checked.
std::size_t utf16Length(const std::string& utf8);

}  // namespace platform
