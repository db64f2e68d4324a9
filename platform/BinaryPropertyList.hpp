#pragma once
// Our strict reader and writer of binary property lists ("bplist00") in
// tree form. Input is untrusted: every offset and reference is checked
// against the input, reference cycles are rejected, nesting is capped,
// shared sub-trees may not expand without bound, and no allocation is made
// from a declared count before the bytes behind it are known to exist.
// The writer streams data straight from the shared buffers, and the size of
// an encoding can be computed before anything is written.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/PlistValue.hpp"

namespace platform {

struct PlistLimits {
    int maxDepth = 128;
    // Total nodes and payload bytes after shared sub-trees are expanded.
    std::uint64_t maxExpandedNodes = 1u << 22;
    std::uint64_t maxExpandedBytes = 3ull << 30;
    // Text is copied for every reference (data stays shared), so its
    // expansion has a cap of its own.
    std::uint64_t maxExpandedTextBytes = 64ull << 20;
};

// Strict reader of the binary format ("bplist00").
std::optional<PlistValue> parseBinaryPropertyListValue(const std::uint8_t* data, std::size_t size,
                                                       const PlistLimits& limits = {});

// Size of the binary encoding, computed without writing it. nullopt when the
// tree can't be encoded (null values, text that isn't UTF-8, too deep).
std::optional<std::uint64_t> binaryPropertyListSize(const PlistValue& value);
std::optional<std::vector<std::uint8_t>> writeBinaryPropertyList(const PlistValue& value);

}  // namespace platform
