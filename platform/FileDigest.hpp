#pragma once
// Digest of a whole file, read as a stream (bounded memory for any size).
// Any thread.
#include <optional>
#include <string>

#include "platform/Crypto.hpp"

namespace platform {

// Lower-case hexadecimal digest of the file's bytes; nullopt when the file
// cannot be opened, is a folder, or a read fails.
std::optional<std::string> fileDigestHex(const std::string& path, crypto::DigestKind kind);

}  // namespace platform
