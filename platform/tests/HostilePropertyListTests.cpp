// XML property lists from other apps and from disk that libplist would abort
// or overflow the stack on, through every reader built on it.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Bundle.hpp"
#include "platform/FileUtil.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Sandbox.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace hostile_property_list_tests {

using nlohmann::json;
using namespace platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// 49 bytes: a NUL inside the only string.
const std::string kNulInString("<plist version=\"1.0\"><string>A\0B</string></plist>", 49);

// All opening text comes first and then all closing text, so levels is the exact nesting depth. In
// the dictionary document the innermost dictionary has a key with no value, as nothing is placed
// between the two halves.
std::string nested(int levels, const std::string& open, const std::string& close) {
    std::string s = "<plist>";
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s + "</plist>";
}

struct HostileXML {
    const char* name;
    // Held as std::string and not as a C string, because some documents contain NUL bytes that
    // must reach the parser.
    std::string text;
};

std::vector<HostileXML> hostileDocuments() {
    // The documents with a NUL pass their length explicitly; without it the string would stop at
    // the NUL and no longer test it.
    return {
        {"NUL inside a string", kNulInString},
        {"NUL inside a key", std::string("<plist><dict><key>a\0b</key><string>x</string></dict></plist>", 60)},
        {"NUL between elements",
         std::string("<plist><array><string>a</string>\0<string>b</string></array></plist>", 67)},
        {"string that is not UTF-8", "<plist><string>\xFF\xFE</string></plist>"},
        {"key that is not UTF-8", "<plist><dict><key>\xC0\xAF</key><true/></dict></plist>"},
        {"arrays nested 200,000 deep", nested(200000, "<array>", "</array>")},
        {"dictionaries nested 200,000 deep", nested(200000, "<dict><key>k</key>", "</dict>")},
    };
}

class HostilePropertyListTest : public qvtest::PlatformTest {};

}  // namespace

// Seven documents go through six routes, 42 reads in one process, so an abort or stack overflow in
// one of them would end the run and not just fail an expectation. The main bundle is shared, so
// its info dictionary is emptied again at the end.
TEST_F(HostilePropertyListTest, EveryReaderRefusesTheDocumentAndTheNextReadWorks) {
    Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.app"}});
    auto& defaults = UserDefaults::standardUserDefaults();
    const auto scratch = Sandbox::shared().tmp() / "hostile.plist";
    std::filesystem::create_directories(scratch.parent_path());

    // Each route answers whether it read anything from the bytes.
    struct Route {
        const char* name;
        std::function<bool(const Bytes&)> read;
    };
    const std::vector<Route> routes = {
        {"JSON form", [](const Bytes& b) { return parsePropertyList(b).has_value(); }},
        {"tree form", [](const Bytes& b) { return parsePropertyListValue(b.data(), b.size()).has_value(); }},
        {"file",
         [&](const Bytes& b) {
             // The write is checked on its own: if it failed, a read that finds nothing would say
             // nothing about the document.
             EXPECT_TRUE(writeFileAtomically(scratch, b));
             return readPropertyListFile(scratch.string()).has_value();
         }},
        {"keyed archive", [](const Bytes& b) { return KeyedUnarchiver::fromData(b).has_value(); }},
        {"archived string dictionary", [](const Bytes& b) { return unarchiveStringDictionary(b).has_value(); }},
        {"preferences file",
         [&](const Bytes& b) {
             std::filesystem::create_directories(defaults.filePath().parent_path());
             EXPECT_TRUE(writeFileAtomically(defaults.filePath(), b));
             // Reloading makes the defaults parse the planted file; an empty dictionary afterwards
             // means nothing was taken from it.
             defaults.reloadFromDisk();
             return !defaults.dictionaryRepresentation().empty();
         }},
    };
    for (const auto& doc : hostileDocuments()) {
        for (const auto& route : routes) {
            EXPECT_FALSE(route.read(bytesOf(doc.text))) << route.name << ": " << doc.name;
        }
    }

    // The preferences start over after the unreadable file and write again.
    ASSERT_TRUE(defaults.setObject("after", "k"));
    defaults.reloadFromDisk();
    EXPECT_EQ(defaults.stringForKey("k"), "after");
    Bundle::mainBundle().setInfoDictionary(json::object());
}

TEST_F(HostilePropertyListTest, ReadableNeighboursOfTheHostileDocumentsStillRead) {
    struct Case {
        const char* name;
        std::string text;
        // A null here means that only the success of the parse is checked.
        json expected;
    };
    // Of the 37 bytes in the first case 34 are markup and the last three are NULs, the literal's
    // own terminator among them. Padding after the document is accepted, unlike a NUL inside it,
    // and 100 levels of nesting stay readable.
    const std::vector<Case> cases = {
        {"NUL padding after the document", std::string("<plist><string>AB</string></plist>\0\0", 37), "AB"},
        {"UTF-8 text", "<plist><dict><key>\xC3\xA9</key><string>\xE6\x97\xA5</string></dict></plist>",
         json{{"\xC3\xA9", "\xE6\x97\xA5"}}},
        {"empty containers at depth", nested(100, "<array>", "</array>"), nullptr},
    };
    for (const auto& c : cases) {
        auto value = parsePropertyList(bytesOf(c.text));
        ASSERT_TRUE(value) << c.name;
        if (!c.expected.is_null()) { EXPECT_EQ(*value, c.expected) << c.name; }
    }
}

TEST_F(HostilePropertyListTest, WritersRefuseTextTheLibraryWouldCutShort) {
    // The NUL sits in a top-level string, in a dictionary key and in an array element, so the
    // writers have to look through the whole value, keys included.
    const std::vector<json> values = {
        json(std::string("a\0b", 3)),
        json{{std::string("k\0", 2), 1}},
        json::array({"ok", std::string("\0", 1)}),
    };
    for (const auto& v : values) {
        EXPECT_FALSE(writeXMLPropertyList(v)) << v.dump();
        EXPECT_FALSE(writeBinaryPropertyList(v)) << v.dump();
    }
}

}  // namespace hostile_property_list_tests
