/*
 * Checks toasts, the title bar and the UI style through script calls, then reads the native
 * objects for the result. A toast is made with "toast", fetched as the plugin's current one, and
 * leaves either by "closeToast" or when the virtual clock reaches its duration. Toasts can overlap
 * and are also listed by static functions on the toast class, so a test that counts them depends
 * on what was shown before.
 */
#include <fstream>

#include "host/H5PUIToast.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/Image.hpp"
#include "plugins/nativeui/tests/NativeUIFixture.hpp"

namespace qvtest {
namespace {

using nlohmann::json;

class ToastChromeTest : public NativeUITest {
protected:
    std::shared_ptr<H5PUIToast> toastWith(const json& options, const std::string& text = "Hello") {
        call("toast", json{nullptr, json{text, options}});
        return ui->currentToast();
    }
    // Writes a real PNG of w by h pixels with all bytes at 200; 4 by 3 takes 4 * 3 * 4 = 48 bytes.
    // A failed ASSERT in this helper leaves the helper alone, not the test that called it.
    void writeIcon(const std::filesystem::path& file, int w, int h) {
        platform::image::PixelBuffer px;
        px.width = w;
        px.height = h;
        px.rgba.assign(static_cast<std::size_t>(w) * h * 4, 200);
        auto png = platform::image::encodePNG(px);
        ASSERT_TRUE(png);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    }
};

TEST_F(ToastChromeTest, ToastOptionsSetWhatTheToastShows) {
    struct Case {
        json options;
        std::function<void(const H5PUIToast&)> check;
    };
    // Option words are matched without regard to case, so "INLINE" and "Long" work. A value that
    // is unknown or of the wrong kind falls back quietly: "plain" is not rich text, a bad colour
    // leaves the empty string, and align 7 gives the default.
    const Case cases[] = {
        {json::object(),
         [](const H5PUIToast& t) {
             EXPECT_FALSE(t.isRichText());
             EXPECT_EQ(t.layoutMode, 0);
             EXPECT_EQ(t.autoHideTime, H5PUIToast::kDefaultAutoHideTime);
             EXPECT_EQ(t.alignment, 2);
             EXPECT_EQ(t.verticalAlignment, 2);
             EXPECT_EQ(t.imageSize.width, 0);
         }},
        {{{"type", "RichText"}, {"richTextStyle", {{"font", 12}}}},
         [](const H5PUIToast& t) {
             EXPECT_TRUE(t.isRichText());
             EXPECT_EQ(t.richTextStyle, json({{"font", 12}}));
         }},
        {{{"type", "plain"}, {"richTextStyle", {{"font", 12}}}},
         [](const H5PUIToast& t) {
             EXPECT_FALSE(t.isRichText());
             EXPECT_TRUE(t.richTextStyle.is_null());
         }},
        {{{"style", "INLINE"}}, [](const H5PUIToast& t) { EXPECT_EQ(t.layoutMode, 1); }},
        {{{"style", "block"}}, [](const H5PUIToast& t) { EXPECT_EQ(t.layoutMode, 0); }},
        {{{"duration", "Long"}}, [](const H5PUIToast& t) { EXPECT_EQ(t.autoHideTime, 3.5); }},
        {{{"duration", "short"}}, [](const H5PUIToast& t) { EXPECT_EQ(t.autoHideTime, 2.0); }},
        {{{"align", "left"}, {"verticalAlign", "top"}},
         [](const H5PUIToast& t) {
             // Horizontal numbers are 0 for left, 1 for right and 2 otherwise; vertical ones are 3
             // for top and 2 in the other rows.
             EXPECT_EQ(t.alignment, 0);
             EXPECT_EQ(t.verticalAlignment, 3);
         }},
        {{{"align", "right"}, {"verticalAlign", "center"}},
         [](const H5PUIToast& t) {
             EXPECT_EQ(t.alignment, 1);
             EXPECT_EQ(t.verticalAlignment, 2);
         }},
        {{{"align", 7}, {"verticalAlign", "bottom"}},
         [](const H5PUIToast& t) {
             EXPECT_EQ(t.alignment, 2);
             EXPECT_EQ(t.verticalAlignment, 2);
         }},
        {{{"background", "#ff0000"}}, [](const H5PUIToast& t) { EXPECT_EQ(t.bkColor, "#ff0000"); }},
        {{{"background", "not a colour"}}, [](const H5PUIToast& t) { EXPECT_EQ(t.bkColor, ""); }},
        {{{"iconWidth", "24px"}, {"iconHeight", 30}},
         [](const H5PUIToast& t) {
             // Sizes may be numbers or pixel strings, so "24px" gives 24; -5 and "50%" both give
             // 0, the same as when none is set.
             EXPECT_EQ(t.imageSize.width, 24);
             EXPECT_EQ(t.imageSize.height, 30);
         }},
        {{{"iconWidth", -5}, {"iconHeight", "50%"}},
         [](const H5PUIToast& t) {
             EXPECT_EQ(t.imageSize.width, 0);
             EXPECT_EQ(t.imageSize.height, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        auto t = toastWith(c.options);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->labelText, "Hello");
        EXPECT_EQ(t->jsContextWebviewId, "page1");
        EXPECT_TRUE(t->isShowing());
        EXPECT_EQ(t->superview(), window);
        c.check(*t);
        call("closeToast", json::array());
    }
}

TEST_F(ToastChromeTest, ToastHidesOnTheClockLongOneLater) {
    // Both toasts start at the same virtual time. The default lasts 2000 ms, so it is up at 1999
    // and gone one step later; the long one lasts 3500, checked at 1999 + 1 + 1499 = 3499 and then
    // at 3500.
    auto plain = toastWith(json::object(), "short");
    auto longer = toastWith({{"duration", "long"}}, "long");
    auto& loop = platform::MainLoop::shared();
    loop.advance(1999);
    EXPECT_TRUE(plain->isShowing());
    loop.advance(1);
    EXPECT_FALSE(plain->isShowing());
    EXPECT_TRUE(longer->isShowing());
    loop.advance(1499);
    EXPECT_TRUE(longer->isShowing());
    loop.advance(1);
    EXPECT_FALSE(longer->isShowing());
    EXPECT_EQ(longer->superview(), nullptr);
    EXPECT_TRUE(H5PUIToast::visibleToasts().empty());
}

TEST_F(ToastChromeTest, CloseToastHidesOnlyTheLastToast) {
    auto first = toastWith(json::object(), "one");
    auto second = toastWith(json::object(), "two");
    call("closeToast", json::array());
    EXPECT_TRUE(first->isShowing());
    EXPECT_FALSE(second->isShowing());
    // Drops the test's own hold, so the second close has to cope with a toast that is gone and
    // must not fall back to the first.
    second.reset();
    call("closeToast", json::array());  // already gone: nothing happens
    EXPECT_TRUE(first->isShowing());
}

TEST_F(ToastChromeTest, ToastIconLoadsFromScriptPathOnlyWhenItIsAnImageWithinTheCap) {
    writeIcon(ctx->appInfo().documentPath / "icon.png", 4, 3);
    // This file exists but cannot be decoded, unlike the missing one; in both cases the toast is
    // still made, just without an icon.
    std::ofstream(ctx->appInfo().documentPath / "bad.png") << "not an image";
    auto good = toastWith({{"icon", "_doc/icon.png"}});
    ASSERT_TRUE(good->iconImage);
    EXPECT_EQ(good->iconImage->width, 4);
    EXPECT_FALSE(toastWith({{"icon", "_doc/bad.png"}})->iconImage);
    EXPECT_FALSE(toastWith({{"icon", "_doc/missing.png"}})->iconImage);
    EXPECT_FALSE(toastWith({{"icon", "/etc/passwd"}})->iconImage);
}

TEST_F(ToastChromeTest, ShellNoticeIsTheSameToastCentred) {
    // The history is static and can hold earlier toasts, so it is cleared for at(0) to be the
    // notice.
    H5PUIToast::clearShownToasts();
    H5PUIToast::show("notice", H5PUIToastVerticalAlignmentCenter);
    ASSERT_EQ(H5PUIToast::visibleToasts().size(), 1u);
    EXPECT_EQ(H5PUIToast::visibleToasts()[0]->describe()["verticalAlign"], 2);
    EXPECT_EQ(H5PUIToast::shownToasts().at(0).text, "notice");
}

TEST_F(ToastChromeTest, TitleBarGettersFollowTheSetter) {
    EXPECT_TRUE(call("isTitlebarVisible", json::array()).value().get<bool>());
    EXPECT_EQ(call("getTitlebarHeight", json::array()).value(), 44);
    call("setTitlebarVisible", json{nullptr, json{false}});
    EXPECT_FALSE(call("isTitlebarVisible", json::array()).value().get<bool>());
    EXPECT_EQ(call("getTitlebarHeight", json::array()).value(), 0);
    call("setTitlebarVisible", json{nullptr, json{"no"}});  // not a boolean: shown
    EXPECT_TRUE(call("isTitlebarVisible", json::array()).value().get<bool>());
    EXPECT_TRUE(ctx->appWindow().getBarRect().size.width > 0);
}

TEST_F(ToastChromeTest, UiStyleSetsTheKeyWindowOverrideFromSystem13On) {
    struct Case {
        const char* system;
        json style;
        long long expected;
    };
    // 2 is UIKit's dark style, 1 light and 0 unspecified. Version 12.4 lies below the 13.0 limit,
    // and the number 5 is not a style name, so both leave 0.
    const Case cases[] = {{"17.0", "DARK", 2}, {"13.0", "light", 1}, {"17.0", "auto", 0},
                          {"12.4", "dark", 0}, {"17.0", 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.style.dump());
        useSystem(c.system);
        window->overrideUserInterfaceStyle = 0;
        const int updates = window->rootViewController()->statusBarAppearanceUpdates;
        call("setUiStyle", json{c.style});
        EXPECT_EQ(window->overrideUserInterfaceStyle, 0);  // posted to the main queue
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(window->overrideUserInterfaceStyle, c.expected);
        // "auto" and 5 both end at 0, but "auto" is still applied and so asks for one status bar
        // update; the number does not. The plain compare with 12.4 holds since that is the table's
        // one version below 13.
        const bool applied = c.style.is_string() && std::string(c.system) != "12.4";
        EXPECT_EQ(window->rootViewController()->statusBarAppearanceUpdates, updates + (applied ? 1 : 0));
        EXPECT_EQ(SLVCoreUIState::shared().userInterfaceStyle, 1);
    }
}

}  // namespace
}  // namespace qvtest
