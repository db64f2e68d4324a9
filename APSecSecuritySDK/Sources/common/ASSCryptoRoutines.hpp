#pragma once
// The component's record cipher: AES-128-CBC with a zero IV and PKCS#7
// padding (platform crypto), keyed by a key text whose first 16 bytes are the
// AES key. The component's own key text lives in the .cpp only and is never
// logged; callers reach it through the component* functions.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace apsec::routines {

using Bytes = std::vector<std::uint8_t>;

// No bytes: nothing. Empty bytes: answered unchanged. A key text that is
// empty: nothing. A key text shorter than 16 bytes is zero-filled to 16.
// Failure (bad padding, wrong length on decryption): nothing.
std::optional<Bytes> aesEncrypt(const std::optional<Bytes>& bytes, std::string_view keyText);
std::optional<Bytes> aesDecrypt(const std::optional<Bytes>& bytes, std::string_view keyText);

// The same under the component key.
std::optional<Bytes> componentEncrypt(const std::optional<Bytes>& bytes);
std::optional<Bytes> componentDecrypt(const std::optional<Bytes>& bytes);

}  // namespace apsec::routines
