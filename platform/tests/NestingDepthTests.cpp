/*
 * Checks a scan over raw CBOR bytes that tells whether containers nest deeper than a given bound,
 * without building the value. A table pairs each input with a bound and the expected answer.
 * Inputs come from the JSON encoder, or from hand-written bytes for shapes it would not write,
 * such as truncated or unbalanced data.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/NestingDepth.hpp"

namespace nesting_depth_tests {

using nlohmann::json;

namespace {

std::vector<std::uint8_t> cborOf(const json& v) { return json::to_cbor(v); }

// Takes ints so that rows can list values without a cast each; the cast here keeps only the low
// eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

}  // namespace

// Each row: bytes, a bound, whether they nest deeper. What the encoder
// writes counts as the value's depth; strings are skipped whole, so bytes in
// them that look like containers count for nothing.
TEST(NestingDepthTest, CborDepthIsCountedWithoutDecoding) {
    // Parentheses make eighty copies of the byte; braces would make a list of two elements.
    const std::vector<std::uint8_t> array80(80, 0x81);
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t limit;
        bool deeper;
    };
    std::vector<std::uint8_t> nested80 = array80;
    nested80.push_back(0xf6);
    // The bound itself is allowed: depth 80 passes bound 80 and fails 64. The keychain shape is a
    // map, an array and a map, so it passes 3 and fails 2. Where a count claims more than the data
    // holds, the answer rests on the levels really present.
    const std::vector<Row> rows = {
        {"a scalar", cborOf(7), 0, false},
        {"an empty array at its bound", cborOf(json::array()), 1, false},
        {"an empty array past its bound", cborOf(json::array()), 0, true},
        {"items as the keychain writes them",
         cborOf({{"version", 1}, {"items", {{{"svce", "s"}, {"v_Data", json::binary({0x81, 0x81, 0x81})}}}}}), 3,
         false},
        {"the same a level too shallow",
         cborOf({{"version", 1}, {"items", {{{"svce", "s"}, {"v_Data", json::binary({0x81})}}}}}), 2, true},
        {"siblings do not add up", cborOf(json::array({json::array(), json::array({1}), json::object()})), 2, false},
        {"eighty arrays", nested80, 64, true},
        {"eighty arrays, bound 80", nested80, 80, false},
        {"indefinite arrays", bytes({0x9f, 0x9f, 0x9f, 0xff, 0xff, 0xff}), 2, true},
        {"indefinite arrays closed in time", bytes({0x9f, 0x9f, 0xff, 0x01, 0xff}), 2, false},
        {"a text string holding container bytes", bytes({0x63, 0x81, 0x81, 0x81}), 0, false},
        {"tags nest", bytes({0xc1, 0xc1, 0xc1, 0x01}), 2, true},
        {"a string longer than the rest", bytes({0x81, 0x5a, 0xff, 0xff, 0xff, 0xff, 0x81, 0x81}), 1, false},
        {"an array counting past the rest, deep inside",
         bytes({0x9a, 0xff, 0xff, 0xff, 0xff, 0x81, 0x81}), 1, true},
        {"a map counting past the rest, deep inside",
         bytes({0xba, 0xff, 0xff, 0xff, 0xff, 0x61, 'a', 0x81, 0x81}), 1, true},
        {"an array counting past the rest, shallow", bytes({0x9a, 0xff, 0xff, 0xff, 0xff, 0x01}), 1, false},
        {"a stray break", bytes({0xff, 0x81, 0x81, 0x81}), 1, false},
        {"two million arrays", [] {
             std::vector<std::uint8_t> v{0xa1, 0x65, 'i', 't', 'e', 'm', 's'};
             // With the outer map this makes 2,000,001 levels, so a scan that recursed once per
             // level without stopping at the bound could exhaust the stack.
             v.insert(v.end(), 2'000'000, 0x81);
             v.push_back(0xf6);
             return v;
         }(), 64, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::cborNestsDeeperThan(row.bytes, row.limit), row.deeper);
    }
}

}  // namespace nesting_depth_tests
