// The share message read from a page dictionary: each field's reading rule,
// scene and interface names, coordinates kept as text.
#include <gtest/gtest.h>

#include "plugins/commerce/share/PGShareMessage.hpp"

using nlohmann::json;

namespace {
namespace share_message_tests {

TEST(ShareMessage, OnlyDictionariesMakeMessages) {
    // Covers every kind of JSON value other than a dictionary, with the empty array among them,
    // which must not pass for an empty dictionary.
    for (const char* text : {"null", "[]", "\"text\"", "3", "true"})
        EXPECT_EQ(PGShareMessage::msgWithDict(json::parse(text)), nullptr) << text;
    // An empty dictionary is still a message: each absent field gets its default or stays unset,
    // and the caller receives no null.
    auto empty = PGShareMessage::msgWithDict(json::object());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->msgType, "none");
    EXPECT_EQ(empty->scene, PGShareMessage::kSceneSession);
    EXPECT_EQ(empty->interface, 0);
    EXPECT_FALSE(empty->content || empty->title || empty->href || empty->media || empty->pictures || empty->thumbs ||
                 empty->miniProgram || empty->latitude || empty->longitude || empty->sendPict || empty->sendThumb);
}

TEST(ShareMessage, FieldsKeepOnlyValuesOfTheirType) {
    // The list of pictures is kept whole, including the 3 that is no path, so whoever uses the
    // list has to check its entries. Coordinates may come as text or as numbers and end up as
    // text: 116 becomes "116".
    auto full = PGShareMessage::msgWithDict(json::parse(R"({
        "content": "c", "title": "t", "href": "https://h/", "media": "m.mp4", "type": "web",
        "pictures": ["p.png", 3], "thumbs": ["t.png"], "miniProgram": {"id": "gh_1"},
        "geo": {"latitude": "39.9", "longitude": 116}})"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->content, "c");
    EXPECT_EQ(full->title, "t");
    EXPECT_EQ(full->href, "https://h/");
    EXPECT_EQ(full->media, "m.mp4");
    EXPECT_EQ(full->msgType, "web");
    EXPECT_EQ(full->pictures, json::parse(R"(["p.png", 3])"));
    EXPECT_EQ(full->thumbs, json::parse(R"(["t.png"])"));
    EXPECT_EQ(full->miniProgram, json::parse(R"({"id": "gh_1"})"));
    EXPECT_EQ(full->latitude, "39.9");
    EXPECT_EQ(full->longitude, "116");

    // A field of the wrong type counts as absent and does not spoil the message. An empty picture
    // list is treated the same way, although its type is right.
    auto wrong = PGShareMessage::msgWithDict(json::parse(R"({
        "content": 1, "title": [], "href": {}, "media": false, "type": 2,
        "pictures": [], "thumbs": "t.png", "miniProgram": ["x"], "geo": {"latitude": [1], "longitude": null}})"));
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(wrong->msgType, "none");
    EXPECT_FALSE(wrong->content || wrong->title || wrong->href || wrong->media || wrong->pictures ||
                 wrong->thumbs || wrong->miniProgram || wrong->latitude || wrong->longitude);

    // "geo" is read only as a dictionary.
    EXPECT_FALSE(PGShareMessage::msgWithDict(json::parse(R"({"geo": [39.9, 116]})"))->latitude);
    // The two coordinates are read independently, so one may be set without the other. The number
    // keeps its shortest form: 39.9 stays "39.9", while -116.0 loses its fraction and becomes
    // "-116".
    EXPECT_EQ(PGShareMessage::msgWithDict(json::parse(R"({"geo": {"latitude": 39.9}})"))->latitude, "39.9");
    EXPECT_EQ(PGShareMessage::msgWithDict(json::parse(R"({"geo": {"longitude": -116.0}})"))->longitude, "-116");
}

TEST(ShareMessage, SceneAndInterfaceNames) {
    // Both results are checked in every row, so a name meant for one field must leave the other at
    // its default, 1 for the scene and 0 for the interface.
    struct Case {
        const char* dict;
        std::int64_t scene;
        std::int64_t interface;
    };
    // Names match without regard to case, and two spellings lead to the timeline scene, 0. Unknown
    // names fall back to the default. Numbers are not read at all: a scene of 0 gives 1, not the
    // timeline. For the interface the accepted word is "slient"; the usual spelling "silent" is
    // unknown and gives 0, so correcting it in the parser would break pages that send the accepted
    // one.
    const Case cases[] = {
        {R"({"extra": {"scene": "WXSceneSession"}})", 1, 0},
        {R"({"extra": {"scene": "WXSceneFavorite"}})", 2, 0},
        {R"({"extra": {"scene": "wxscenetimeline"}})", 0, 0},
        {R"({"extra": {"scene": "WXSenceTimeline"}})", 0, 0},
        {R"({"extra": {"scene": "wxscenefavorite"}})", 2, 0},
        {R"({"extra": {"scene": "WXSceneOther"}})", 1, 0},
        {R"({"extra": {"scene": 3}})", 1, 0},
        {R"({"extra": {"scene": 0}})", 1, 0},
        {R"({"extra": "WXSceneTimeline"})", 1, 0},
        {R"({"interface": "SLIENT"})", 1, 1},
        {R"({"interface": "slient"})", 1, 1},
        {R"({"interface": "silent"})", 1, 0},
        {R"({"interface": "Editable"})", 1, 2},
        {R"({"interface": 1})", 1, 0},
    };
    for (const auto& c : cases) {
        auto msg = PGShareMessage::msgWithDict(json::parse(c.dict));
        // Fatal, because the next checks read through the pointer; the dictionary text names the
        // failing row.
        ASSERT_NE(msg, nullptr) << c.dict;
        EXPECT_EQ(msg->scene, c.scene) << c.dict;
        EXPECT_EQ(msg->interface, c.interface) << c.dict;
    }
}

}  // namespace share_message_tests
}  // namespace
