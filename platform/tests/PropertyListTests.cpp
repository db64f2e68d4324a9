#include "platform/PropertyList.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace property_list_tests {

using namespace platform;

namespace {

// Assembles a binary property list from raw object bytes (1-byte refs and
// offsets unless told otherwise), so malformed files can be written exactly.
std::vector<std::uint8_t> assemble(const std::vector<std::vector<std::uint8_t>>& objects, std::uint64_t top = 0,
                                   std::uint64_t countOverride = 0, int offsetBias = 0) {
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint8_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(static_cast<std::uint8_t>(out.size() + offsetBias));
        out.insert(out.end(), o.begin(), o.end());
    }
    std::uint64_t table = out.size();
    out.insert(out.end(), offsets.begin(), offsets.end());
    std::uint8_t trailer[32] = {};
    trailer[6] = 1;
    trailer[7] = 1;
    std::uint64_t count = countOverride ? countOverride : objects.size();
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<std::uint8_t>(count >> (56 - 8 * i));
        trailer[16 + i] = static_cast<std::uint8_t>(top >> (56 - 8 * i));
        trailer[24 + i] = static_cast<std::uint8_t>(table >> (56 - 8 * i));
    }
    out.insert(out.end(), trailer, trailer + 32);
    return out;
}

PlistValue sampleTree() {
    PlistDict inner{{"emoji", PlistValue("h\xC3\xA9llo \xF0\x9F\x98\x80")}, {"neg", PlistValue(std::int64_t{-5})}};
    PlistArray list{PlistValue(true), PlistValue(false), PlistValue(3.25), PlistValue(std::uint64_t{0xFFFFFFFFFFFFFFFFull}),
                    PlistValue(std::int64_t{70000}), PlistValue(std::int64_t{1} << 40)};
    std::string longText(300, 'x');
    return PlistValue(PlistDict{{"inner", PlistValue(inner)},
                                {"list", PlistValue(list)},
                                {"data", PlistValue(PlistBytes(1000, 0xAB))},
                                {"long", PlistValue(longText)},
                                {"empty", PlistValue(PlistDict{})}});
}

}  // namespace

TEST(PropertyListTest, TreeRoundTripsAndSizeIsKnownBeforeWriting) {
    auto tree = sampleTree();
    auto bytes = writeBinaryPropertyList(tree);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(binaryPropertyListSize(tree), bytes->size());
    auto back = parseBinaryPropertyListValue(bytes->data(), bytes->size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == tree);
    // The JSON reader and libplist's writer agree with the tree reader (libplist
    // keeps every integer in 64 bits, so the unsigned maximum is left out here).
    auto json = parsePropertyList(*bytes);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["inner"]["emoji"], "h\xC3\xA9llo \xF0\x9F\x98\x80");
    auto viaLibplist = writeBinaryPropertyList(*json);
    ASSERT_TRUE(viaLibplist);
    auto again = parseBinaryPropertyListValue(viaLibplist->data(), viaLibplist->size());
    ASSERT_TRUE(again && again->dict());
    for (const char* key : {"inner", "data", "long", "empty"})
        EXPECT_TRUE(again->dict()->at(key) == tree.dict()->at(key)) << key;
}

TEST(PropertyListTest, IndependentDecoderReadsOurBinaryOutput) {
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    auto bytes = writeBinaryPropertyList(sampleTree());
    ASSERT_TRUE(bytes);
    auto dir = std::filesystem::temp_directory_path() / ("plist-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "t.plist";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::string cmd = "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                      "assert d['inner']['emoji']=='h\\u00e9llo \\U0001F600'; assert d['inner']['neg']==-5; "
                      "assert d['list']==[True,False,3.25,2**64-1,70000,2**40]; assert d['data']==b'\\xab'*1000; "
                      "assert d['long']=='x'*300 and d['empty']=={}\" " + file.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::filesystem::remove_all(dir);
}

TEST(PropertyListTest, HostileBinaryInputIsRefused) {
    const std::vector<std::uint8_t> str1{0x51, 'a'};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"array referencing itself", assemble({{0xA1, 0x00}})},
        {"two arrays in a cycle", assemble({{0xA1, 0x01}, {0xA1, 0x00}})},
        {"reference past the object table", assemble({{0xA1, 0x05}, str1})},
        {"top object past the table", assemble({str1}, 3)},
        {"declared count larger than the bytes", assemble({{0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF}})},
        {"array count larger than the bytes", assemble({{0xAF, 0x13, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}})},
        {"dictionary key that is not a string", assemble({{0xD1, 0x01, 0x02}, {0x10, 0x01}, str1})},
        {"lone UTF-16 surrogate", assemble({{0x61, 0xD8, 0x00}})},
        {"offset pointing into the offset table", assemble({str1}, 0, 0, 2)},
        {"object count beyond the offset table", assemble({str1}, 0, 1000)},
        {"unknown marker", assemble({{0x70}})},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseBinaryPropertyListValue(c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_FALSE(parsePropertyList(c.bytes)) << c.name;
    }
    // Every truncation of a valid file is refused without reading out of bounds.
    auto good = *writeBinaryPropertyList(sampleTree());
    for (std::size_t n = 0; n < good.size(); n += 7)
        EXPECT_FALSE(parseBinaryPropertyListValue(good.data(), n)) << n;
}

TEST(PropertyListTest, NestingAndSharedExpansionAreCapped) {
    // 200 arrays each holding the next: deeper than the cap.
    std::vector<std::vector<std::uint8_t>> deep;
    for (int i = 0; i < 200; ++i) deep.push_back({0xA1, static_cast<std::uint8_t>(i + 1)});
    deep.push_back({0x08});
    // Offsets are one byte: keep the file under 256 bytes by using 2-byte objects (200*2+8 > 255), so
    // write with a smaller chain and a lower cap instead.
    deep.resize(60);
    deep.push_back({0x08});
    deep[59] = {0xA1, 60};
    auto bytes = assemble(deep);
    PlistLimits tight;
    tight.maxDepth = 32;
    EXPECT_FALSE(parseBinaryPropertyListValue(bytes.data(), bytes.size(), tight));
    EXPECT_TRUE(parseBinaryPropertyListValue(bytes.data(), bytes.size()));

    // Each array holds the next one twice: 2^40 leaves from a few dozen bytes.
    std::vector<std::vector<std::uint8_t>> bomb;
    for (int i = 0; i < 40; ++i) bomb.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    bomb.push_back({0x09});
    auto b = assemble(bomb);
    EXPECT_FALSE(parseBinaryPropertyListValue(b.data(), b.size()));
    EXPECT_FALSE(parsePropertyList(b));
}

TEST(PropertyListTest, CopiedExpansionIsCappedByWhatIsCopied) {
    // Each array holds the next one twice, down to one 150-byte payload:
    // 2^20 references to it from about 200 bytes.
    auto doubling = [](std::uint8_t marker) {
        std::vector<std::vector<std::uint8_t>> objects;
        for (int i = 0; i < 20; ++i)
            objects.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
        std::vector<std::uint8_t> leaf{static_cast<std::uint8_t>(marker | 0x0F), 0x10, 150};
        leaf.insert(leaf.end(), 150, 'x');
        objects.push_back(leaf);
        return assemble(objects);
    };
    // Data stays shared in the tree form, so the tree is cheap and reads;
    // the JSON form would copy 150 MiB and is refused.
    auto data = doubling(0x40);
    auto tree = parseBinaryPropertyListValue(data.data(), data.size());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->array()->at(0).array()->size(), 2u);
    EXPECT_FALSE(parsePropertyList(data));
    // Text is copied for every reference, in either form.
    auto text = doubling(0x50);
    EXPECT_FALSE(parseBinaryPropertyListValue(text.data(), text.size()));
    EXPECT_FALSE(parsePropertyList(text));
}

TEST(PropertyListTest, WriterRefusesWhatHasNoPropertyListForm) {
    EXPECT_FALSE(writeBinaryPropertyList(PlistValue()));
    EXPECT_FALSE(writeBinaryPropertyList(PlistValue(PlistArray{PlistValue("ok"), PlistValue("\xFF\xFE")})));
    // Malformed UTF-8 has no UTF-16 form: overlong, an encoded surrogate, past U+10FFFF, cut short.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xE6\x97"}) {
        EXPECT_FALSE(writeBinaryPropertyList(PlistValue(PlistDict{{bad, PlistValue("v")}}))) << bad;
        EXPECT_FALSE(writeBinaryPropertyList(PlistValue(bad))) << bad;
    }
    EXPECT_FALSE(binaryPropertyListSize(PlistValue(PlistDict{{"k", PlistValue()}})));
}

TEST(PropertyListTest, XMLStillReadsThroughTheJSONInterface) {
    auto xml = writeXMLPropertyList(nlohmann::json{{"a", 1}, {"b", "two"}});
    ASSERT_TRUE(xml);
    auto back = parsePropertyList(reinterpret_cast<const std::uint8_t*>(xml->data()), xml->size());
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["b"], "two");
    auto tree = parsePropertyListValue(reinterpret_cast<const std::uint8_t*>(xml->data()), xml->size());
    ASSERT_TRUE(tree && tree->dict());
    EXPECT_EQ(tree->dict()->at("a").integer(), 1);
}

}  // namespace property_list_tests
