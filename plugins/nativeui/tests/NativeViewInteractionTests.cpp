// Image slider views and the user's hands on native views: images set and
// appended through the plugin, clicks and typed text reaching the pages.
#include <fstream>

#include "host/PGNativeImageSliderView.hpp"
#include "host/UserActors.hpp"
#include "platform/Image.hpp"
#include "plugins/nativeui/tests/NativeObjFixture.hpp"

using nlohmann::json;

namespace qvtest {
namespace {

// Adds to the native view fixture what user input needs: an image on disk, a context the shared
// core knows, and a shorthand for sending user lines.
class NativeViewInteractionTest : public NativeObjTest {
protected:
    void SetUp() override {
        NativeObjTest::SetUp();
        // A real 3 × 2 picture goes into the www folder, so both "pic.png" and "_www/pic.png" name
        // a file that decodes. The stream is a temporary, so the file is flushed and closed when
        // the write statement ends.
        auto png = platform::image::encodePNG(platform::image::solid(3, 2, 0x00FF00FFu));
        ASSERT_TRUE(png);
        std::ofstream(ctx->appInfo().wwwPath / "pic.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        // User lines carry no context argument, so the context is registered with the shared core
        // before a test sends one.
        SLVCore::Instance().appManager().add(ctx);
    }
    // One flag per slide, in slide order. Run the main loop before reading it, or images still
    // waiting to load count as not shown.
    static std::vector<bool> shown(const PGNativeImageSliderView& s) {
        std::vector<bool> out;
        for (const auto& slide : s.slides()) out.push_back(slide.shown);
        return out;
    }
    // The result is empty when the line found nothing to act on.
    static std::optional<json> user(json line) { return host::UserActors::act(line); }
};

TEST_F(NativeViewInteractionTest, AnImageSliderViewTakesSetAndAddedImages) {
    // The last argument, the type, is what gives this view a slider child.
    call("View", {"gallery", "g1", {{"images", {{{"src", "pic.png"}}}}, {"width", 200}, {"height", 100}}, nullptr,
                  "ImageSlider"});
    auto g = view("g1");
    ASSERT_TRUE(g && g->imageSlider);
    EXPECT_EQ(g->imageSlider->superview(), g);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(shown(*g->imageSlider), (std::vector<bool>{true}));

    // Replace: the missing file shows nothing; append keeps what was there.
    call("setImages", {nullptr, "g1", {{{"src", "missing.png"}}, {{"src", "pic.png"}}, "not a dictionary"}});
    call("addImages", {nullptr, "g1", {{{"src", "_www/pic.png"}}}});
    platform::MainLoop::shared().runUntilIdle();
    // Three entries were set and one appended. The string entry still takes a slot that shows
    // nothing, so the added picture lands at index 3 and not 2.
    EXPECT_EQ(shown(*g->imageSlider), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(g->imageSlider->slides()[3].url, "_www/pic.png");

    // Index 3 is the last of the four slides, which makes it out of range once the list below
    // shrinks to one.
    ASSERT_TRUE(g->imageSlider->swipeTo(3));
    EXPECT_EQ(call("currentImageIndex", {nullptr, "g1"}).value(), 3);
    call("setImages", {nullptr, "g1", {{{"src", "pic.png"}}}});  // the current page is clamped into the images
    EXPECT_EQ(call("currentImageIndex", {nullptr, "g1"}).value(), 0);
    call("setImages", {nullptr, "g1", "not a list"});
    // An argument that is not a list leaves the single slide in place instead of clearing the
    // slider.
    EXPECT_EQ(g->imageSlider->slides().size(), 1u);

    // A plain view has no slider; a shown slider view is not an image preview.
    makeView("plain");
    call("setImages", {nullptr, "plain", {{{"src", "pic.png"}}}});
    EXPECT_FALSE(view("plain")->imageSlider);
    call("show", {nullptr, "g1"});
    EXPECT_EQ(PGNativeImageSliderView::shownIn(ctx->appWindow().view()), nullptr);
}

TEST_F(NativeViewInteractionTest, ATapOnAShownViewClicksItsListeners) {
    auto v = makeView("v1", "card");  // 100 × 80 at (10, 20)
    call("addEventListener", {nullptr, "v1", "click", "cbClick"});
    // x and y count from the view's own corner. With the view at (10, 20), the tap at (30, 5) is
    // page point (40, 25), and the payload carries both pairs.
    const json tap = {{"user", "tap"}, {"kind", "nview"}, {"view", "card"}, {"x", 30}, {"y", 5}};
    EXPECT_FALSE(user(tap));  // not shown yet

    call("show", {nullptr, "v1"});
    auto done = user(tap);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("presented").at("delivered"), true);
    auto got = records("cbClick");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frameID, "page1");
    // The callback is kept so that the same listener can report later taps.
    EXPECT_TRUE(got[0].keepCallback);
    EXPECT_EQ(got[0].payload, json({{"clientX", 30.0}, {"clientY", 5.0}, {"pageX", 40.0}, {"pageY", 25.0}}));

    // By view id, at the centre by default.
    ASSERT_TRUE(user({{"user", "tap"}, {"view", "v1"}}));
    got = records("cbClick");
    // records() returns everything since the start of the test, so the second tap is entry 1. Its
    // x is half of the width of 100.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].payload.at("clientX"), 50.0);

    // Each line spoils a valid tap in one way. For example, x = 101 lies just past the width of
    // 100.
    struct Case {
        const char* why;
        json line;
    } misses[] = {
        {"outside the view", {{"user", "tap"}, {"view", "v1"}, {"x", 101}}},
        {"another kind", {{"user", "tap"}, {"kind", "alert"}, {"view", "v1"}}},
        {"no such view", {{"user", "tap"}, {"view", "nobody"}}},
        {"unknown action", {{"user", "long-press"}, {"view", "v1"}}},
    };
    for (const auto& c : misses) EXPECT_FALSE(user(c.line)) << c.why;

    call("hide", {nullptr, "v1"});
    EXPECT_FALSE(user(tap));
    // The count is still two, so neither the misses above nor the tap on the hidden view reached
    // the listener.
    EXPECT_EQ(records("cbClick").size(), 2u);
}

TEST_F(NativeViewInteractionTest, TypingFillsAndFocusesAnInputField) {
    makeView("v1");
    call("drawInput", {nullptr, "v1", json::object(), json::object(), "name"});
    call("drawInput", {nullptr, "v1", json::object(), json::object(), "mail"});
    // The other field takes the focus first, so the checks below prove that typing moves it and
    // does not merely set it.
    call("setInputFocusById", {nullptr, "v1", "mail", 1});
    call("show", {nullptr, "v1"});

    auto done = user({{"user", "type"}, {"kind", "nview"}, {"view", "v1"}, {"input", "name"}, {"text", "Ada"}});
    ASSERT_TRUE(done);
    EXPECT_EQ(call("getInputValueById", {nullptr, "v1", "name"}).value(), "Ada");
    EXPECT_EQ(call("getInputFocusById", {nullptr, "v1", "name"}).value(), true);
    EXPECT_EQ(call("getInputFocusById", {nullptr, "v1", "mail"}).value(), false);
    // An input id the view does not have is refused, even though the view itself is found and
    // shown.
    EXPECT_FALSE(user({{"user", "type"}, {"view", "v1"}, {"input", "none"}, {"text", "x"}}));

    const json seen = host::UserActors::inspect();
    // Searching with the quotes matches the whole JSON string, so the typed value has to appear by
    // itself in the listing.
    EXPECT_NE(seen.dump().find("\"Ada\""), std::string::npos) << seen.dump();
}

}  // namespace
}  // namespace qvtest
