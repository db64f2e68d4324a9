#pragma once
// The host's AES helpers on byte buffers: AES-128 in ECB mode with PKCS#7
// padding, keyed by the UTF-8 bytes of a key text (zero-padded, or cut, to 16
// bytes). Failures (bad padding, empty input) give nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

std::optional<std::vector<std::uint8_t>> qv_AESEncryptWithKey(const std::vector<std::uint8_t>& data,
                                                              const std::string& key);
std::optional<std::vector<std::uint8_t>> qv_AESDecryptWithKey(const std::vector<std::uint8_t>& data,
                                                              const std::string& key);
