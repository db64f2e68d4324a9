/*
 * Writes object graphs as keyed archives, reads them back and checks that damaged or oversized
 * graphs are refused. In such an archive the values sit in one flat $objects table and refer to
 * each other by index through CF$UID entries, starting from $top. Some tests go through the
 * archiver and unarchiver, others build the table by hand to control its exact layout. Opening an
 * archive checks its name and root, while faults deeper in the graph show up only when the root is
 * decoded.
 */
#include "platform/KeyedArchive.hpp"

#include <gtest/gtest.h>

namespace keyed_archive_tests {

using namespace platform;

namespace {

struct Point : KeyedCoding {
    std::int32_t x = 0;
    std::string label;
    bool visible = false;
    // The first name is the object's own class and the one the unarchiver reports as className;
    // any base classes follow it.
    std::vector<std::string> archiveClassHierarchy() const override { return {"QVPoint"}; }
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeInt32("x", x);
        c.encodeObject("label", nlohmann::json(label));
        c.encodeBool("visible", visible);
    }
};

struct Shape : KeyedCoding {
    Point origin;
    nlohmann::json tags;
    std::vector<std::string> archiveClassHierarchy() const override { return {"QVShape", "QVBase"}; }
    void encodeWithCoder(KeyedArchiver& c) const override {
        // A nested object is written under its own class, so it is read back through decoderForKey
        // instead of as a plain value.
        c.encodeObject("origin", origin);
        c.encodeObject("tags", tags);
        // 2^40 doesn't fit 32 bits, so a narrowed integer would show.
        c.encodeInteger("big", std::int64_t{1} << 40);
    }
};

}  // namespace

TEST(KeyedArchiveTest, StringDictionaryRoundTripsInTheArchiverLayout) {
    // Includes non-ASCII UTF-8 in both key and value, and an empty string, which must not vanish
    // as if it were missing.
    std::map<std::string, std::string> values{{"key", "value"}, {"\xE4\xB8\xAD", "\xE6\x96\x87"}, {"empty", ""}};
    auto bytes = archiveStringDictionary(values);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(unarchiveStringDictionary(*bytes), values);

    auto plist = parsePropertyList(*bytes);
    ASSERT_TRUE(plist);
    EXPECT_EQ((*plist)["$archiver"], "NSKeyedArchiver");
    // Slot 0 holds the null marker, so real objects start at index 1.
    EXPECT_EQ((*plist)["$objects"][0], "$null");
    // A reference is an index into $objects: first to the root, then from its $class to the class
    // entry.
    auto rootIndex = (*plist)["$top"]["root"]["CF$UID"].get<std::size_t>();
    auto& root = (*plist)["$objects"][rootIndex];
    EXPECT_EQ(root["NS.keys"].size(), 3u);
    auto cls = (*plist)["$objects"][root["$class"]["CF$UID"].get<std::size_t>()];
    EXPECT_EQ(cls["$classname"], "NSDictionary");
    EXPECT_EQ(cls["$classes"], nlohmann::json::array({"NSDictionary", "NSObject"}));
}

TEST(KeyedArchiveTest, ReadsDictionariesWrittenByHandWithStringAndDataObjects) {
    // An archive as another archiver writes it: NSMutableDictionary, an
    // NSString wrapper object and shared class entries.
    nlohmann::json archive = {
        {"$archiver", "NSKeyedArchiver"},
        {"$version", 100000},
        {"$top", {{"root", {{"CF$UID", 1}}}}},
        {"$objects",
         {"$null",
          {{"NS.keys", {{{"CF$UID", 2}}, {{"CF$UID", 3}}}}, {"NS.objects", {{{"CF$UID", 4}}, {{"CF$UID", 5}}}}, {"$class", {{"CF$UID", 6}}}},
          "a", "n", {{"NS.string", "wrapped"}, {"$class", {{"CF$UID", 7}}}}, 42,
          {{"$classname", "NSMutableDictionary"}, {"$classes", {"NSMutableDictionary", "NSDictionary", "NSObject"}}},
          {{"$classname", "NSMutableString"}, {"$classes", {"NSMutableString", "NSString", "NSObject"}}}}}};
    // The root at 1 pairs keys 2 and 3 ("a", "n") with values 4 and 5 (the wrapped string, 42).
    // Slots 6 and 7 are the class entries.
    auto bytes = writeBinaryPropertyList(archive);
    ASSERT_TRUE(bytes);
    auto u = KeyedUnarchiver::fromData(*bytes);
    ASSERT_TRUE(u);
    // The wrapper object collapses to its text, so it reads like a plain string.
    EXPECT_EQ(*u->decodeRootObject(), (nlohmann::json{{"a", "wrapped"}, {"n", 42}}));
    // The string-dictionary path skips the number.
    EXPECT_EQ(unarchiveStringDictionary(*bytes), (std::map<std::string, std::string>{{"a", "wrapped"}}));
}

TEST(KeyedArchiveTest, CustomClassesKeepTheirKeysAndForms) {
    Shape s;
    s.origin.x = -7;
    s.origin.label = "p";
    s.origin.visible = true;
    // Covers a mixed list, raw bytes and a date in its JSON form; all must come back equal.
    s.tags = {{"list", {1, "two", nlohmann::json::binary({1, 2})}}, {"when", {{"$date", 12.5}}}};
    auto bytes = KeyedArchiver::archivedData(s);
    ASSERT_TRUE(bytes);
    auto u = KeyedUnarchiver::fromData(*bytes);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->className(), "QVShape");
    EXPECT_EQ(u->decodeInteger("big"), std::int64_t{1} << 40);
    EXPECT_EQ(*u->decodeObject("tags"), s.tags);
    auto origin = u->decoderForKey("origin");
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->className(), "QVPoint");
    EXPECT_EQ(origin->decodeInt32("x"), -7);
    EXPECT_TRUE(origin->decodeBool("visible"));
    EXPECT_EQ(origin->decodeObject("label"), nlohmann::json("p"));
    // Missing or wrong-typed keys read as empty.
    EXPECT_FALSE(origin->containsValueForKey("missing"));
    // Zero is also a valid stored value, so only containsValueForKey can tell a missing key from
    // it.
    EXPECT_EQ(origin->decodeInt32("missing"), 0);
    EXPECT_EQ(origin->decodeInt32("label"), 0);
    EXPECT_FALSE(origin->decodeBool("label"));
}

TEST(KeyedArchiveTest, BrokenGraphsAreRefused) {
    // Wraps an object table in an otherwise valid archive, with the root at index 1 unless told
    // otherwise, so each case breaks one thing.
    auto make = [](nlohmann::json objects, nlohmann::json root = {{"CF$UID", 1}}) {
        nlohmann::json a = {{"$archiver", "NSKeyedArchiver"}, {"$version", 100000}, {"$top", {{"root", root}}}, {"$objects", objects}};
        return *writeBinaryPropertyList(a);
    };
    nlohmann::json arrCls = {{"$classname", "NSArray"}, {"$classes", {"NSArray", "NSObject"}}};
    // An array containing itself.
    auto cyclic = make({"$null", {{"NS.objects", {{{"CF$UID", 1}}}}, {"$class", {{"CF$UID", 2}}}}, arrCls});
    // Opening succeeds because the root itself is valid; following the reference back to it is
    // what fails.
    auto u = KeyedUnarchiver::fromData(cyclic);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->decodeRootObject());
    // A reference past the object table.
    auto dangling = make({"$null", {{"NS.objects", {{{"CF$UID", 99}}}}, {"$class", {{"CF$UID", 2}}}}, arrCls});
    EXPECT_FALSE(KeyedUnarchiver::fromData(dangling)->decodeRootObject());
    // A class reference that isn't a class.
    auto badClass = make({"$null", {{"NS.objects", nlohmann::json::array()}, {"$class", {{"CF$UID", 0}}}}});
    // Index 0 is the "$null" string, which has no class name to offer.
    EXPECT_FALSE(KeyedUnarchiver::fromData(badClass)->decodeRootObject());
    // Root out of range, wrong archiver name, not a property list.
    EXPECT_FALSE(KeyedUnarchiver::fromData(make({"$null"}, {{"CF$UID", 5}})));
    // A well-formed property list, but the archiver name is not the expected one.
    auto plain = *writeBinaryPropertyList(nlohmann::json{{"$archiver", "Other"}});
    EXPECT_FALSE(KeyedUnarchiver::fromData(plain));
    std::vector<std::uint8_t> junk{1, 2, 3};
    EXPECT_FALSE(unarchiveStringDictionary(junk));

    // Each array holds the next one twice: a few hundred bytes that would
    // decode to 2^40 values. The budget of 2^20 values is lowered here, so
    // that the refusal comes after a few thousand.
    EXPECT_EQ(KeyedUnarchiver::kMaxDecodedValues, std::uint64_t{1} << 20);
    // Undoes the lowering in its destructor, so it is also reverted when a failed ASSERT leaves
    // the test early.
    struct LoweredBudget {
        LoweredBudget() { KeyedUnarchiver::setMaxDecodedValuesForTesting(4096); }
        ~LoweredBudget() { KeyedUnarchiver::setMaxDecodedValuesForTesting(0); }
    } lowered;
    nlohmann::json objects = {"$null"};
    // Objects 1 to 40 each refer twice to the next index. The leaf follows at 41 and the shared
    // array class at 42, so the loop count and these indices must change together.
    for (int i = 1; i <= 40; ++i)
        objects.push_back({{"NS.objects", {{{"CF$UID", i + 1}}, {{"CF$UID", i + 1}}}}, {"$class", {{"CF$UID", 42}}}});
    objects.push_back("leaf");
    objects.push_back(arrCls);
    auto bomb = KeyedUnarchiver::fromData(make(objects));
    ASSERT_TRUE(bomb);
    EXPECT_FALSE(bomb->decodeRootObject());
    // The same shape a few levels deep still decodes.
    objects[5] = "leaf";
    // With a leaf at index 5 only arrays 1 to 4 are reached: 15 arrays and 16 leaves, 31 values in
    // all, well inside the lowered budget.
    auto shallow = KeyedUnarchiver::fromData(make(objects));
    auto tree = shallow->decodeRootObject();
    ASSERT_TRUE(tree);
    EXPECT_EQ((*tree)[0][0][0][1], "leaf");
}

}  // namespace keyed_archive_tests
