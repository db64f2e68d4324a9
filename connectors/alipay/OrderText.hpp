#pragma once
// Small readers the payment files share over order strings, result texts and
// answer dictionaries. Untrusted input is fine; every scan is linear.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace alipay::ordertext {

// The pieces of `text` between occurrences of `separator` (dropped); the
// whole text as one piece when it does not occur.
inline std::vector<std::string> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
        parts.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    parts.emplace_back(text.substr(from));
    return parts;
}

// The text member `key` of a dictionary; none when `object` is no
// dictionary or the member is absent or not a text.
inline std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The value of the first "&"-separated part of `text` whose name (the text
// before its first "=") is `name`: the text up to the part's next "=".
// None when no part has that name and a value.
inline std::optional<std::string> firstParameter(std::string_view text, std::string_view name) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto amp = text.find('&', start);
        const auto part = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) {
            const auto value = part.substr(eq + 1);
            return std::string(value.substr(0, value.find('=')));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return std::nullopt;
}

}  // namespace alipay::ordertext
