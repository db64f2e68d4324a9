#pragma once
// gzip compression of RPC request bodies (zlib, level 9, gzip wrapper).
// Empty input, input of 4 GiB or more, or a zlib failure (logged) give
// nothing.
#include <cstdint>
#include <optional>
#include <vector>

namespace apsec {

class DTGZipUtilMXXTIY {
public:
    static std::optional<std::vector<std::uint8_t>> compressGZip(const std::vector<std::uint8_t>& data);
};

}  // namespace apsec
