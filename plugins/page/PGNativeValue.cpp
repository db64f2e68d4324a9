/*
 * Turns a native scalar, given as a type character and an address, into JSON for page script.
 * scalarValue copies the bytes out through readAs, so the address needs no particular alignment,
 * and basic wraps a value in its typed envelope.
 */
#include "plugins/page/PGNativeValue.hpp"

#include <cmath>

using nlohmann::json;

namespace reflection {

json basic(json v) { return json{{"type", "basic"}, {"value", std::move(v)}}; }

std::optional<json> scalarValue(char code, const void* p) {
    switch (code) {
    // Any non-zero byte is true: native code may hand over bytes other than 0 and 1.
    case 'B': return json(readAs<unsigned char>(p) != 0);
    // Widened to int so that the JSON holds a number: byte 0xFF gives -1 here and 255 under 'C'.
    case 'c': return json(static_cast<int>(readAs<signed char>(p)));
    case 'C': return json(static_cast<unsigned>(readAs<unsigned char>(p)));
    case 's': return json(readAs<short>(p));
    case 'S': return json(readAs<unsigned short>(p));
    case 'i': return json(readAs<int>(p));
    case 'I': return json(readAs<unsigned>(p));
    case 'l': return json(readAs<long>(p));
    case 'L': return json(readAs<unsigned long>(p));
    case 'q': return json(readAs<long long>(p));
    case 'Q': return json(readAs<unsigned long long>(p));
    case 'f': {
        float f = readAs<float>(p);
        // JSON has no notation for NaN or infinity, so they become null, which stays distinct from
        // the nullopt of an unknown character.
        return std::isfinite(f) ? json(f) : json(nullptr);
    }
    case 'd': {
        double d = readAs<double>(p);
        return std::isfinite(d) ? json(d) : json(nullptr);
    }
    default: return std::nullopt;
    }
}

}  // namespace reflection
