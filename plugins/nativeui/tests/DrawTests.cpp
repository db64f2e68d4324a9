// Drawing into native views: the draw interpreter, the single-element draw
// methods, input fields, listeners and the rendering.
#include <fstream>

#include "host/H5CoreTool.hpp"
#include "platform/Image.hpp"
#include "plugins/nativeui/tests/NativeObjFixture.hpp"

using nlohmann::json;
using Item = PGNativeView::DrawItem;

namespace qvtest {
namespace {

// Gives each test a view "v" and a small two-coloured picture in the app's www folder. The two
// colours let a rendered pixel tell which part of the picture was drawn there.
class DrawTest : public NativeObjTest {
protected:
    void SetUp() override {
        // Has to run first, since the lines below need the app context and the view factory it
        // prepares.
        NativeObjTest::SetUp();
        // A 4 × 2 picture: left half red, right half blue.
        auto img = platform::image::solid(4, 2, 0xFF0000FFu);
        for (int y = 0; y < 2; ++y)
            for (int x = 2; x < 4; ++x) {
                auto* p = img.pixel(x, y);
                // The bytes are red, green, blue and alpha, so this is opaque blue over the red
                // fill.
                p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
            }
        auto png = platform::image::encodePNG(img);
        ASSERT_TRUE(png);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and complete before a test reads it.
        std::ofstream(ctx->appInfo().wwwPath / "pic.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        v = makeView("v");
        ASSERT_TRUE(v);
    }
    std::shared_ptr<PGNativeView> v;
};

TEST_F(DrawTest, TheInterpreterDrawsEachKnownTagAndSkipsTheRest) {
    const std::string pic = (ctx->appInfo().wwwPath / "pic.png").string();
    struct Case {
        const char* name;
        json item;
        Item::Kind kind;
        // Null means the element has no style: an image keeps its clip elsewhere, and rich text
        // without textStyles has nothing to store.
        json style;  // the fill or text styles the view keeps
    };
    // A rectangle prefers its rectStyles object, then falls back to the plain colour string, then
    // to white. A rectStyles value that is not an object counts as missing, which the "bad" row
    // shows. Tags match in any letter case.
    const std::vector<Case> cases = {
        {"img by path, any case", {{"tag", "IMG"}, {"id", "i"}, {"src", "pic.png"}, {"sprite", {{"width", 2}}}},
         Item::Image, nullptr},
        {"rect with rectStyles", {{"tag", "rect"}, {"rectStyles", {{"color", "#00FF00"}, {"radius", 3}}}},
         Item::Rect, {{"color", "#00FF00"}, {"radius", 3}}},
        {"rect with a colour", {{"tag", "Rect"}, {"color", "#123456"}}, Item::Rect, "#123456"},
        {"rect with neither", {{"tag", "rect"}, {"rectStyles", "bad"}}, Item::Rect, "#FFFFFF"},
        {"font", {{"tag", "font"}, {"text", "hi"}, {"textStyles", {{"size", "12px"}}}}, Item::Text,
         {{"size", "12px"}}},
        {"richtext", {{"tag", "RichText"}, {"text", "<b>x</b>"}}, Item::Text, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Elements pile up in the view, so each row starts from an empty list to keep the count of
        // one meaningful.
        v->resetDraw();
        obj->__draw(json::array({c.item}), v, json::object());
        ASSERT_EQ(v->drawList().size(), 1u);
        const auto& d = v->drawList()[0];
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.style, c.style);
        if (c.kind == Item::Image) {
            // A relative src is resolved against the www folder, so the element holds a full path.
            // The "sprite" option ends up as its clip.
            EXPECT_EQ(d.path, pic);
            EXPECT_EQ(d.clip, json({{"width", 2}}));
            EXPECT_EQ(d.drawID, "i");
        }
        if (c.kind == Item::Text) { EXPECT_EQ(d.rich, std::string(c.name) == "richtext"); }
    }
    // Unknown tags, items without a tag string and non-dictionaries draw nothing.
    v->resetDraw();
    // Covers an unknown tag, a missing tag, a tag that is a number, and an item that is a bare
    // string. One bad item must not make the call fail.
    obj->__draw({{{"tag", "circle"}}, {{"src", "pic.png"}}, {{"tag", 3}, {"src", "pic.png"}}, "img"}, v, json::object());
    obj->__draw({{"tag", "rect"}}, v, json::object());  // not an array of items
    EXPECT_TRUE(v->drawList().empty());
}

TEST_F(DrawTest, ImagePathsAreReadOnlyWhereThePageMayReadAndUnknownBitmapsDrawNoImage) {
    // An unreadable path, an unknown bitmap id and a src of the wrong type are treated alike: the
    // element is still added under its id, but holds neither a path nor an image.
    obj->__draw({{{"tag", "img"}, {"id", "out"}, {"src", "/etc/passwd"}},
                 {{"tag", "img"}, {"id", "bmp"}, {"src", {{"__id__", "nobody"}}}},
                 {{"tag", "img"}, {"id", "num"}, {"src", 5}}},
                v, json::object());
    ASSERT_EQ(v->drawList().size(), 3u);
    for (const auto& d : v->drawList()) {
        EXPECT_EQ(d.path, "") << d.drawID;
        EXPECT_FALSE(d.image) << d.drawID;
    }
    EXPECT_TRUE(PGNativeObj::isGifFile("a/b.GIF"));
    // The extension needs its dot: a file simply named "gif" has none, while ".GIF" above counts
    // in any case.
    EXPECT_FALSE(PGNativeObj::isGifFile("a/gif"));
}

TEST_F(DrawTest, ABitmapReferenceDrawsTheBitmapReloadedAfterARecycle) {
    // Registered as "Pic", recycled as "pic" and drawn as "PIC", so bitmap ids have to match
    // without regard to case.
    call("Bitmap", {"Pic", nullptr, "_www/pic.png"});
    call("bitmapRecycle", {"pic"});
    obj->__draw({{{"tag", "img"}, {"id", "b"}, {"src", {{"__id__", "PIC"}}}}}, v, json::object());
    ASSERT_EQ(v->drawList().size(), 1u);
    const auto& image = v->drawList()[0].image;
    ASSERT_TRUE(image);
    // The width of 4 is that of the file written in SetUp, which shows that drawing loaded the
    // recycled pixels again. The element then carries the image itself and leaves its path empty.
    EXPECT_EQ(image->pixels.width, 4);
    EXPECT_EQ(v->drawList()[0].path, "");
}

TEST_F(DrawTest, InputsReportToTheDrawOptionsWebviewAndKeepThePageStyles) {
    // The "_A" draw option names the webview the input reports to and is stored as "wid" beside
    // the page's own styles. An input without inputStyles, such as "in2", still gets it.
    obj->__draw({{{"tag", "input"}, {"id", "in1"}, {"inputStyles", {{"type", "text"}}}},
                 {{"tag", "input"}, {"id", "in2"}}},
                v, {{"_A", "wv9"}});
    obj->__draw({{{"tag", "input"}, {"id", "in3"}}}, v, json::object());
    auto in1 = std::dynamic_pointer_cast<PGNVInputControl>(v->getDrawByID("in1"));
    ASSERT_TRUE(in1);
    EXPECT_EQ(in1->style, json({{"type", "text"}, {"wid", "wv9"}}));
    EXPECT_EQ(std::dynamic_pointer_cast<PGNVInputControl>(v->getDrawByID("in2"))->style, json({{"wid", "wv9"}}));
    // With no "_A" given, nothing is added and the style stays an empty object.
    EXPECT_EQ(std::dynamic_pointer_cast<PGNVInputControl>(v->getDrawByID("in3"))->style, json::object());

    // Focus and text through the page methods.
    EXPECT_EQ(call("getInputFocusById", {nullptr, "v", "in1"}).value(), false);
    call("setInputFocusById", {nullptr, "v", "in1", true});  // not a number: ignored
    EXPECT_EQ(call("getInputFocusById", {nullptr, "v", "in1"}).value(), false);
    call("setInputFocusById", {nullptr, "v", "in1", 1});
    EXPECT_EQ(call("getInputFocusById", {nullptr, "v", "in1"}).value(), true);
    in1->setText("typed");
    EXPECT_EQ(call("getInputValueById", {nullptr, "v", "in1"}).value(), "typed");
    // A missing input gives null for its value but false for its focus, as the checks below show,
    // so the page can tell "no such input" from an empty text.
    EXPECT_EQ(call("getInputValueById", {nullptr, "v", "none"}).kind(), SyncResult::Kind::Null);

    // Not an input, or no such view: false, never null.
    call("view_drawRect", {nullptr, "v", "#000", json::object(), "r"});
    EXPECT_EQ(call("getInputFocusById", {nullptr, "v", "r"}).value(), false);
    EXPECT_EQ(call("getInputFocusById", {nullptr, "nobody", "in1"}).value(), false);
    EXPECT_EQ(call("currentImageIndex", {nullptr, "v"}).kind(), SyncResult::Kind::Null);

    // Here the id comes from the calling page, "page7", instead of a draw option, and lands in the
    // same "wid" entry.
    call("drawInput", {nullptr, "v", json::object(), {{"placeholder", "p"}}, "in4"}, "page7");
    EXPECT_EQ(std::dynamic_pointer_cast<PGNVInputControl>(v->getDrawByID("in4"))->style,
              json({{"placeholder", "p"}, {"wid", "page7"}}));
}

TEST_F(DrawTest, DrawIdsCountOnlyFromTheirArgumentCountAndReplaceTheirElement) {
    // Five arguments leave this text without an id. The next call has six, and its last one is the
    // id. For view_drawRect the id is already the fifth, so each method needs its own count.
    call("drawText", {nullptr, "v", "five", json::object(), {{"size", 10}}});
    call("drawText", {nullptr, "v", "six", json::object(), {{"size", 10}}, "t"}, "wvX");
    call("drawRichText", {nullptr, "v", "again", json::object(), nullptr, "t"});
    call("view_drawRect", {nullptr, "v", "#FF0000", json::object()});
    call("view_drawRect", {nullptr, "v", "#00FF00", json::object(), "r"});
    call("drawBitmap", {nullptr, "v", "pic.png", nullptr, json::object()});
    call("drawBitmap", {nullptr, "v", "pic.png", nullptr, json::object(), "b"});
    const auto& list = v->drawList();
    // Seven calls leave six elements because the second "t" replaced the first. Elements without
    // an id have nothing to match, so they are simply appended.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].drawID, "");
    EXPECT_EQ(list[0].style, json({{"size", 10}, {"wid", "page1"}}));
    EXPECT_EQ(list[1].drawID, "t");
    EXPECT_EQ(list[1].text, "again");  // replaced in place
    EXPECT_TRUE(list[1].rich);
    // The replacement takes nothing over from the old element: its null styles stand, and the
    // earlier size and "wid" are gone.
    EXPECT_EQ(list[1].style, nullptr);
    EXPECT_EQ(list[2].drawID, "");
    EXPECT_EQ(list[3].drawID, "r");
    EXPECT_EQ(list[4].drawID, "");
    EXPECT_EQ(list[5].drawID, "b");

    call("view_clearRect", {nullptr, "v", nullptr, "r"});
    EXPECT_FALSE(v->drawItem("r"));
    call("view_reset", {nullptr, "v"});
    EXPECT_TRUE(v->drawList().empty());
    call("view_restore", {nullptr, "v"});
    // Restoring brings back the list as it was at the reset. The rectangle "r" had been cleared
    // before that, so five elements return, not six.
    EXPECT_EQ(v->drawList().size(), 5u);
}

TEST_F(DrawTest, FontFilesGiveTheirFamilyAndAreReadOnceARun) {
    const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no DejaVu font installed";
    std::filesystem::copy_file(font, ctx->appInfo().wwwPath / "f.ttf");
    std::ofstream(ctx->appInfo().wwwPath / "bad.ttf") << "not a font";
    // The counter keeps running across tests in the same process, so only the difference from here
    // on says anything.
    const auto before = H5CoreTool::loadCount();
    // Four texts: two share a good file, one names a file that is not a font, and one points
    // outside the readable folders. All four are kept, and only the family is left out where no
    // font could be used.
    obj->__draw({{{"tag", "font"}, {"text", "a"}, {"textStyles", {{"fontSrc", "f.ttf"}, {"color", "#000"}}}},
                 {{"tag", "font"}, {"text", "b"}, {"textStyles", {{"fontSrc", "f.ttf"}}}},
                 {{"tag", "font"}, {"text", "c"}, {"textStyles", {{"fontSrc", "bad.ttf"}}}},
                 {{"tag", "font"}, {"text", "d"}, {"textStyles", {{"fontSrc", "/etc/fonts/none.ttf"}}}}},
                v, json::object());
    auto other = makeView("other");
    obj->__draw({{{"tag", "font"}, {"text", "e"}, {"textStyles", {{"fontSrc", "f.ttf"}}}}}, other, json::object());
    const auto& list = v->drawList();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].style, json({{"fontSrc", "f.ttf"}, {"color", "#000"}, {"family", "DejaVu Sans"}}));
    EXPECT_EQ(list[1].style["family"], "DejaVu Sans");
    EXPECT_FALSE(list[2].style.contains("family"));  // not a font: drawn without a family
    EXPECT_FALSE(list[3].style.contains("family"));  // outside what the page may read
    EXPECT_EQ(other->drawList()[0].style["family"], "DejaVu Sans");
    // The good file is used three times across two views but loaded once, so its family is
    // remembered beyond a single view. The path outside the readable folders is refused before any
    // load and adds nothing.
    EXPECT_EQ(H5CoreTool::loadCount() - before, 2u);  // f.ttf once, bad.ttf once
    // The text renders without trouble in that font.
    EXPECT_TRUE(v->render());
}

TEST_F(DrawTest, RenderingFillsRectanglesAndScalesImagesIntoTheirRectangles) {
    call("view_drawRect", {nullptr, "v", "#00FF00", {{"left", 0}, {"top", 0}, {"width", 10}, {"height", 10}}});
    // The picture is 4 pixels wide and the target 40, so each column covers 10 pixels from x = 20.
    // At x = 25 that is column 0, red, and at x = 55 column 3, blue.
    call("drawBitmap", {nullptr, "v", "pic.png", nullptr, {{"left", 20}, {"top", 0}, {"width", 40}, {"height", 20}}});
    // The clip gives only left and width, so the full height is used. Without the clip, x = 72
    // would fall into column 0 and be red, which is how the check below tells the two apart.
    call("drawBitmap", {nullptr, "v", "pic.png", {{"left", 2}, {"width", 2}}, {{"left", 70}, {"top", 0}, {"width", 10}, {"height", 10}}});
    auto px = v->render();
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, 100);
    EXPECT_EQ(px->height, 80);
    auto at = [&](int x, int y) {
        const auto* p = px->pixel(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(5, 5), (std::vector<int>{0, 255, 0, 255}));
    // Pixels that no element covers stay fully transparent.
    EXPECT_EQ(at(15, 5), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(25, 10), (std::vector<int>{255, 0, 0, 255}));  // left half of the picture, scaled ×10
    EXPECT_EQ(at(55, 10), (std::vector<int>{0, 0, 255, 255}));  // right half
    EXPECT_EQ(at(72, 5), (std::vector<int>{0, 0, 255, 255}));   // the sprite: only the blue half
    EXPECT_EQ(at(50, 50), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(DrawTest, FarClipsAndPositionsDrawNothingAndHugeFramesRenderAtTheLargestSide) {
    call("view_drawRect", {nullptr, "v", "#00FF00", {{"left", 0}, {"top", 0}, {"width", 10}, {"height", 10}}});
    const json full = {{"left", 0}, {"top", 0}, {"width", 10}, {"height", 10}};
    // The first two clips start beyond the picture and select nothing. The third starts at its
    // origin and is cut to the picture's size, so the whole picture is drawn. Converting 1e300 to
    // an int is undefined in C++, so limits have to be applied while the values are still doubles.
    for (const json& sprite : {json{{"left", 1e300}}, json{{"top", 1e300}}, json{{"width", 1e300}, {"height", 1e300}}})
        call("drawBitmap", {nullptr, "v", "pic.png", sprite, full});
    for (const json& position : {json{{"left", 1e300}, {"top", 0}}, json{{"left", 0}, {"top", 1e300}},
                                 json{{"left", 0}, {"top", 0}, {"width", 1e300}, {"height", 1e300}}})
        call("drawBitmap", {nullptr, "v", "pic.png", nullptr, position});
    auto px = v->render();
    ASSERT_TRUE(px);
    auto at = [&](int x, int y) {
        const auto* p = px->pixel(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Only the picture whose clip reaches past it shows (whole, over the
    // rectangle); nothing is drawn from far positions.
    EXPECT_EQ(at(2, 5), (std::vector<int>{255, 0, 0, 255}));
    // The whole picture spans 10 pixels here, so x = 7 falls into column 2, which is blue, and x =
    // 2 into column 0, which is red.
    EXPECT_EQ(at(7, 5), (std::vector<int>{0, 0, 255, 255}));
    for (auto [x, y] : {std::pair{0, 79}, std::pair{99, 0}, std::pair{99, 79}, std::pair{50, 50}})
        EXPECT_EQ(at(x, y), (std::vector<int>{0, 0, 0, 0})) << x << "," << y;

    v->frame = platform::CGRectMake(0, 0, 1e300, 1e300);
    px = v->render();
    ASSERT_TRUE(px);
    // Each side is limited to 4096 on its own, which keeps the pixel buffer at a size that can be
    // allocated.
    EXPECT_EQ(px->width, 4096);
    EXPECT_EQ(px->height, 4096);
}

TEST_F(DrawTest, ListenersAndTouchSettingsReachTheView) {
    // Adding keeps earlier listeners of the same event, while setEventListener below drops them
    // all and leaves just the new one.
    call("addEventListener", {nullptr, "v", "click", "cb1"});
    call("addEventListener", {nullptr, "v", "click", "cb2"});
    EXPECT_EQ(v->listeners("click").size(), 2u);
    call("setEventListener", {nullptr, "v", "click", "cb3"}, "wv2");
    ASSERT_EQ(v->listeners("click").size(), 1u);
    EXPECT_EQ(v->listeners("click")[0].webviewId, "wv2");
    EXPECT_TRUE(v->fireEvent("click", {{"x", 1}}));
    auto got = records("cb3");
    ASSERT_EQ(got.size(), 1u);
    // An event can fire many times, so the answer must leave the callback registered. It goes to
    // "wv2", the webview that set the listener.
    EXPECT_TRUE(got[0].keepCallback);
    EXPECT_EQ(got[0].frameID, "wv2");

    call("interceptTouchEvent", {nullptr, "v", false});
    EXPECT_FALSE(v->interceptsTouch());
    // A missing flag counts as true. The value was set to false just before, so this call must
    // really change it.
    call("interceptTouchEvent", {nullptr, "v"});
    EXPECT_TRUE(v->interceptsTouch());
    call("setTouchEventRect", {nullptr, "v", {{"top", 1}}});
    EXPECT_EQ(v->touchEventRect(), json({{"top", 1}}));
}

}  // namespace
}  // namespace qvtest
