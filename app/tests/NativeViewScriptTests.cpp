// Native views through the executable and through the window plugin.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "host/PGNativeView.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/nativeui/NativeUIPlugins.hpp"
#include "plugins/page/PGUI.hpp"

namespace native_view_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Checks native views at two levels. One test runs the executable on a demo script, sorts the JSON
// lines it prints by kind, and compares its reported rendering with the PNG left in the sandbox.
// The other builds an application context in this process, creates a view through one plugin and
// has the window plugin move it between two windows, looking it up first by JS id and then by view
// id. That second test works on process-wide singletons, so it resets the core both before and
// after.
class NativeViewScriptTest : public qvtest::PlatformTest {};

// Width, height, bit depth and colour type from a PNG's header chunk, read
// by hand (not through the image library that wrote it).
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    // -1 marks an unset colour type because 0 is a valid PNG value (greyscale).
    int depth = 0, colorType = -1;
};
// Needs 33 bytes: 8 of signature, then the IHDR chunk's 4 of length, 4 of type, 13 of data and 4
// of checksum. A missing or shorter file gives nullopt, as does a wrong signature or first chunk.
std::optional<PngHeader> readPngHeader(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> b(33);
    if (!in.read(reinterpret_cast<char*>(b.data()), 33)) return std::nullopt;
    const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!std::equal(sig, sig + 8, b.begin()) || std::string(b.begin() + 12, b.begin() + 16) != "IHDR")
        return std::nullopt;
    // PNG stores integers high byte first: 00 00 01 40 gives 256 + 64 = 320. Each byte is widened
    // before its shift, since a byte of 0x80 or more shifted by 24 would overflow a signed int.
    auto be = [&](int at) {
        return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
               b[at + 3];
    };
    return PngHeader{be(16), be(20), b[24], b[25]};
}

TEST_F(NativeViewScriptTest, DemoDrawsAViewSlidesItInAndLeavesItsRenderingAsAPng) {
    const auto r = qvtest::runAppScript(root, qvtest::sourceDir() / "demo" / "scripts" / "45-native-views.jsonl");
    ASSERT_EQ(r.status, 0) << r.firstError();
    std::vector<json> visible, slide, render, described, click, subviews;
    for (const auto& l : r.out) {
        // contains() must come first: l is const, and indexing a const json object with an absent
        // key is undefined.
        if (l.contains("sync") && l["sync"].value("action", "") == "isVisible") visible.push_back(l["result"]);
        if (l.contains("sync") && l["sync"].value("action", "") == "getViewById") described.push_back(l["result"]);
        if (l.value("callbackId", "") == "cbSlide") slide.push_back(l);
        if (l.value("callbackId", "") == "cbClick") click.push_back(l);
        if (l.contains("render")) render.push_back(l);
        if (l.contains("sync") && l["sync"].value("action", "") == "syncExecMethod") subviews.push_back(l["result"]);
    }
    // Order counts here: the first query must find the view hidden, the second shown.
    EXPECT_EQ(visible, (std::vector<json>{false, true})) << r.firstError();
    ASSERT_EQ(slide.size(), 1u);
    EXPECT_EQ(slide[0]["payload"], 0);
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0]["uuid"], "card1");
    // The user's tap on the shown view reaches the page's click listener.
    ASSERT_EQ(click.size(), 1u);
    EXPECT_EQ(click[0]["payload"], json({{"clientX", 20.0}, {"clientY", 30.0}, {"pageX", 20.0}, {"pageY", 30.0}}));
    // The window lists what was appended to it, by uuid and JS id.
    ASSERT_EQ(subviews.size(), 1u);
    std::vector<std::pair<std::string, json>> listed;
    for (const auto& v : subviews[0]) listed.emplace_back(v["uuid"], v["id"]);
    // The second half of each pair stays json so that the title bar's null id can be compared.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, json>>{{"card1", "card"}, {"titlebar", nullptr}}));
    ASSERT_EQ(render.size(), 1u);
    EXPECT_EQ(render[0]["width"], 320);
    EXPECT_EQ(render[0]["height"], 200);

    fs::path png;
    // The search covers the whole sandbox, so the test does not depend on which directory the
    // page's path maps to.
    for (const auto& e : fs::recursive_directory_iterator(root / "sandbox"))
        if (e.path().filename() == "view.png") png = e.path();
    ASSERT_FALSE(png.empty());
    auto header = readPngHeader(png);
    ASSERT_TRUE(header);
    // One pixel per reported unit: a rendering at double scale would be 640 by 400 and fail.
    EXPECT_EQ(header->width, 320u);
    EXPECT_EQ(header->height, 200u);
    EXPECT_EQ(header->depth, 8);
    EXPECT_EQ(header->colorType, 6);  // RGBA
    EXPECT_EQ(fs::file_size(png), render[0]["bytes"].get<std::uintmax_t>());
}

TEST_F(NativeViewScriptTest, TheWindowPluginFindsViewsOfTheRealNativeObjPlugin) {
    platform::MainLoop::shared().bindToCurrentThread();
    SLVCore::resetForTesting();
    PGUI::registerClass();
    registerNativeUIPlugins();
    auto ctx = std::make_shared<SLVCoreAppContext>();
    // Both feature names map to the same class, PGUI.
    for (const char* f : {"UI", "NWindow"}) ctx->featureList().set(f, {"PGUI", {}, {}, {}});
    ctx->featureList().set("NativeObj", {"PGNativeObj", {}, {}, {}});
    SLVCore::Instance().appManager().add(ctx);
    auto page = ctx->appWindow().createFrame("file:///www/index.html", json::object(), "launch");
    ctx->setMainFrame(page);
    auto target = ctx->appWindow().createFrame("file:///www/second.html", json::object(), "target");
    auto ui = ctx->pluginFor("UI", page);
    auto obj = ctx->pluginFor("NativeObj", page);
    ASSERT_TRUE(ui && obj);
    obj->callPageMethod("View", PGMethod(json::array({"capJS", "capId"}), "launch"));
    auto view = ctx->appWindow().getNativeViewById("capId");
    ASSERT_TRUE(view);

    // A capture named by JS id is found through the plugin's look-up.
    ui->callPageMethod("execMethod", PGMethod(json::array({"UI", "show",
                                                            {"target", {"none", 0, nullptr, "cb",
                                                                        {{"capture", {{"__uuid__", "capJS"}}}}}}}),
                                              "launch"));
    // The call came from "launch", yet the view lands in "target": the window named in the
    // arguments decides. The loop has not been run here, so the move must be complete when the
    // call returns.
    EXPECT_EQ(view->superview(), target->contentView());

    // And appended by view id through the plugin named by the page.
    ui->callPageMethod("execMethod",
                       PGMethod(json::array({"UI", "appendNativeView", {"launch", {"NativeObj", "capId"}}}), "launch"));
    EXPECT_EQ(view->superview(), page->contentView());
    // Runs out queued work before the reset, so that none of it is left for a later test's loop.
    platform::MainLoop::shared().runUntilIdle();
    SLVCore::resetForTesting();
}

}  // namespace

}  // namespace native_view_script_tests
