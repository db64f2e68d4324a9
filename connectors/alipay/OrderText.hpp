#pragma once
// Small readers the payment files share over order strings, result texts and
// answer dictionaries. Untrusted input is fine; every scan is linear.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/URLText.hpp"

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
    for (const auto& field : platform::queryFields(text))
        if (field.value && field.name == name) return field.value->substr(0, field.value->find('='));
    return std::nullopt;
}

// The order's trade number: its "out_trade_no" parameter without the
// quotes around it; none when it names none (an order or a wallet result).
inline std::optional<std::string> tradeNumber(std::string_view text) {
    auto value = firstParameter(text, "out_trade_no");
    if (value && value->size() >= 2 && value->front() == '"' && value->back() == '"')
        *value = value->substr(1, value->size() - 2);
    return value;
}

// "a=1&b=2" → {"a":"1","b":"2"}: the query's fields with exactly one "=",
// undecoded; a later field wins over an earlier one of the same name.
inline nlohmann::json queryResultDictionary(std::string_view query) {
    nlohmann::json result = nlohmann::json::object();
    for (auto& field : platform::queryFields(query))
        if (field.value && field.value->find('=') == std::string::npos) result[field.name] = std::move(*field.value);
    return result;
}

}  // namespace alipay::ordertext
