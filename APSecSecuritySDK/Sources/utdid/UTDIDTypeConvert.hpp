#pragma once
// The identifier library's own Base64 encoder: standard alphabet, "="
// padding and, when line breaks are asked for, CR LF after every 64 output
// characters when more input follows (48 input bytes a line). The packing key
// and the record's check value are made with it, so its output never changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace apsec {

class UTDIDTypeConvert {
public:
    // With line breaks, as every caller of the library asks.
    static std::string NSData2Base64(const std::vector<std::uint8_t>& data);
    static std::string newBase64Encode(const void* data, std::size_t size, bool lineBreaks);
};

}  // namespace apsec
