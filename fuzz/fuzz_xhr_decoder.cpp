// Response bodies arrive in chunks cut anywhere: the text decoder must give
// the same text whatever the cuts. Input: byte 0 picks the encoding, byte 1
// the chunk size, the rest is the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "plugins/page/PGXHRDecoder.hpp"

namespace fuzz_xhr_decoder {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto encoding = data[0] & 1 ? PGXHRTextDecoder::Encoding::GB18030 : PGXHRTextDecoder::Encoding::UTF8;
    const std::size_t chunk = std::max<std::size_t>(1, data[1]);
    const std::uint8_t* body = data + 2;
    const std::size_t length = size - 2;

    PGXHRTextDecoder whole(encoding);
    const bool wholeOk = whole.append(body, length) && whole.finish();

    PGXHRTextDecoder pieces(encoding);
    bool piecesOk = true;
    for (std::size_t at = 0; at < length && piecesOk; at += chunk)
        piecesOk = pieces.append(body + at, std::min(chunk, length - at));
    piecesOk = piecesOk && pieces.finish();

    if (wholeOk != piecesOk) __builtin_trap();
    if (wholeOk && whole.text() != pieces.text()) __builtin_trap();
    return 0;
}

}  // namespace fuzz_xhr_decoder
