#pragma once
// How deep nested data goes, measured without recursion, so that code that
// parses, copies or writes a value recursively can refuse one nested past a
// bound before it runs out of stack. Depth counts nested containers: a
// scalar is 0, [] is 1, {"a": [1]} is 2.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Whether JSON text nests arrays and objects deeper than `limit`, found
// without parsing (brackets inside strings do not count).
bool jsonTextNestsDeeperThan(std::string_view text, std::size_t limit);

// Whether a value nests deeper than `limit`.
bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit);

// Whether CBOR nests arrays, maps and tags deeper than `limit`, found without
// decoding (string contents are skipped, not looked into). Damaged or
// truncated bytes end the count: the decoder refuses those on its own.
bool cborNestsDeeperThan(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace platform
