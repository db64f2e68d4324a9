#pragma once
// How deep page data may nest. Script lines and page arguments nested deeper
// are refused where they come in, so that code walking them recursively never
// runs out of stack. A JSON value's depth counts its nested containers: a
// scalar is 0, [] is 1, {"a": [1]} is 2.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

inline constexpr std::size_t kMaxPageDataDepth = 256;

// Whether JSON text nests arrays and objects deeper than `limit`, found
// without parsing (brackets inside strings do not count). For text that
// will be parsed: it is checked before the recursive parser sees it.
bool jsonTextNestsDeeperThan(std::string_view text, std::size_t limit = kMaxPageDataDepth);

// Whether a value nests deeper than `limit`; walks without recursion.
bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit = kMaxPageDataDepth);

}  // namespace host
