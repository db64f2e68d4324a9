#pragma once
// Reading native values by their type character, for the descriptions the
// bridge sends to page script.
#include <cstring>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace reflection {

template <class T>
T readAs(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v{};
    std::memcpy(&v, p, sizeof v);
    return v;
}

// {"type": "basic", "value": v}
nlohmann::json basic(nlohmann::json v);

// The scalar at `p` by its type character ("B" "c" "C" "s" "S" "i" "I" "l"
// "L" "q" "Q" "f" "d"); nullopt for any other character. A boolean is true
// for any non-zero byte; a float or double that is not finite gives null.
std::optional<nlohmann::json> scalarValue(char code, const void* p);

}  // namespace reflection
