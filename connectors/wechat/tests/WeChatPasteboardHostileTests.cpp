// Message payloads another app leaves on the pasteboard are read as property
// lists: hostile ones are refused with the format error, and the next
// payload reads normally.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "connectors/wechat/WeChatApiUtil.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/PropertyList.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace we_chat_pasteboard_hostile_tests {

using namespace wechat;

namespace {

constexpr const char* kContentType = "content";
constexpr const char* kFormatError =
    "wxlog:Error:error occur:the data couldn't be read because it isn't in the correct format";

// Builds well-formed XML whose one difficulty is its depth. At 15 bytes a level, 200,000 levels
// come to about 3 MB, and a reader that called itself once per level would need as many stack
// frames.
std::string nestedArrays(int levels) {
    std::string s = "<plist>";
    for (int i = 0; i < levels; ++i) s += "<array>";
    for (int i = 0; i < levels; ++i) s += "</array>";
    return s + "</plist>";
}

// What the connector reads back from the pasteboard.
std::optional<WXValue> readPasteboardPayload() {
    // A missing board or a missing type also gives nullopt, before any property list is read. An
    // empty result alone therefore does not prove that a payload was refused, and the test looks
    // for the logged error as well.
    auto board = platform::Pasteboard::withName("com.example.wechat.pasteboard", false);
    if (!board) return std::nullopt;
    auto bytes = board->dataForType(kContentType);
    if (!bytes) return std::nullopt;
    return WeChatApiUtil::propertyListFromData(std::make_shared<const WXBytes>(std::move(*bytes)));
}

void leaveOnPasteboard(const std::string& payload) {
    platform::Pasteboard::withName("com.example.wechat.pasteboard", true)
        ->setData(WXBytes(payload.begin(), payload.end()), kContentType);
}

class WeChatPasteboardHostileTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        WXLogUtil::sharedInstance().configLogBlock([this](const std::string& l) { lines.push_back(l); }, 0);
    }
    void TearDown() override {
        // The log block holds a pointer to this fixture, so it has to go before the fixture and
        // its lines are destroyed.
        WXLogUtil::sharedInstance().removeLog();
        platform::Pasteboard::resetAll();
        PlatformTest::TearDown();
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(WeChatPasteboardHostileTest, HostilePayloadsAreRefusedAndTheNextOneReads) {
    struct Case {
        const char* name;
        std::string payload;
    };
    // The lengths 49 and 60 are spelled out because a string built from the bare literal would end
    // at the NUL, and the case would then hold a truncated document.
    const std::vector<Case> cases = {
        {"NUL inside a string", std::string("<plist version=\"1.0\"><string>A\0B</string></plist>", 49)},
        {"NUL inside a key", std::string("<plist><dict><key>a\0b</key><string>x</string></dict></plist>", 60)},
        {"text that is not UTF-8", "<plist><dict><key>k</key><string>\xFF</string></dict></plist>"},
        {"arrays nested 200,000 deep", nestedArrays(200000)},
    };
    for (const auto& c : cases) {
        lines.clear();
        leaveOnPasteboard(c.payload);
        EXPECT_FALSE(readPasteboardPayload()) << c.name;
        EXPECT_NE(std::find(lines.begin(), lines.end(), kFormatError), lines.end()) << c.name;
    }

    // Goes through the same board right after the refusals, so anything a refused payload left
    // behind would show up here.
    auto xml = platform::writeXMLPropertyList(nlohmann::json{{"command", 1010}, {"text", "hello"}});
    ASSERT_TRUE(xml);
    leaveOnPasteboard(*xml);
    auto value = readPasteboardPayload();
    ASSERT_TRUE(value && value->dict());
    EXPECT_EQ(*value->dict()->at("text").string(), "hello");
}

}  // namespace we_chat_pasteboard_hostile_tests
