/*
 * Checks which manifest values reach the settings and the application's info, and what takes the
 * place of values that cannot be used. The settings test hands JSON straight to
 * SLVCoreSettings::fromManifest. The other tests go through load(), which writes a package to
 * disk, points the main bundle at it, starts SLVCore and returns the first application. The core
 * is one shared instance, so it is reset before each load and again at teardown.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "platform/Bundle.hpp"
#include "platform/Sandbox.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace manifest_tests {

using nlohmann::json;

namespace {

class ManifestTest : public qvtest::PlatformTest {
protected:
    // The core is reset first, while the environment that the base class set up still stands.
    void TearDown() override {
        SLVCore::resetForTesting();
        PlatformTest::TearDown();
    }
    // Loads a package holding `manifest`; the loaded application.
    std::shared_ptr<SLVCoreAppContext> load(const json& manifest) {
        // Lets one test load several manifests in turn, as the loop over launch pages does,
        // without the previous application still being the first one.
        SLVCore::resetForTesting();
        const auto pkg = root / "package";
        std::filesystem::create_directories(pkg / "www");
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete on disk before the engine starts.
        std::ofstream(pkg / "www" / "manifest.json") << manifest.dump();
        std::ofstream(pkg / "features.json") << "{}";
        // The engine call below is given no package path, so the bundle has to point at the
        // package before it.
        platform::Bundle::mainBundle().setPath(pkg);
        SLVCore::initEngineWihtOptions(json::object(), 0, {});
        return SLVCore::Instance().appManager().getFirstApp();
    }
};

TEST_F(ManifestTest, SettingsSectionIsReadByItsKeys) {
    struct Case {
        const char* name;
        json settings;
        long long statusBarStyle;
        bool fullScreen, debugPlayground;
        unsigned long orientations;
    };
    const unsigned long portrait = UIInterfaceOrientationMaskPortrait;
    // Orientation names are combined into one mask: "landscape-primary" gives LandscapeRight and
    // "portrait-secondary" gives PortraitUpsideDown. A bare string instead of a list, or a list
    // without a known name, leaves portrait rather than an empty mask.
    const std::vector<Case> cases = {
        {"all set", {{"statusBarStyle", "light"}, {"fullScreen", true}, {"debugPlayground", true},
                     {"orientations", {"landscape-primary", "portrait-secondary"}}},
         1, true, true, UIInterfaceOrientationMaskLandscapeRight | UIInterfaceOrientationMaskPortraitUpsideDown},
        {"defaults", json::object(), 0, false, false, portrait},
        {"wrong types keep defaults", {{"statusBarStyle", 1}, {"fullScreen", "yes"}, {"orientations", "landscape"}},
         0, false, false, portrait},
        {"unknown orientations only", {{"orientations", {"sideways"}}}, 0, false, false, portrait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = SLVCoreSettings::fromManifest({{"settings", c.settings}});
        EXPECT_EQ(s->statusBarStyle, c.statusBarStyle);
        EXPECT_EQ(s->fullScreen, c.fullScreen);
        // The manifest key debugPlayground ends up in the field syncDebug.
        EXPECT_EQ(s->syncDebug, c.debugPlayground);
        EXPECT_EQ(s->supportedInterfaceOrientations, c.orientations);
    }
    // The earlier section and key names mean nothing now.
    auto old = SLVCoreSettings::fromManifest(
        {{"plus", {{"statusbar", {{"style", "light"}}}, {"fullscreen", true}, {"syncDebug", true}}}});
    // Each value in the old section differs from its default, so finding the defaults here shows
    // that none of them was read.
    EXPECT_EQ(old->statusBarStyle, 0);
    EXPECT_FALSE(old->fullScreen);
    EXPECT_FALSE(old->syncDebug);
}

TEST_F(ManifestTest, ApplicationFactsAndFoldersComeFromTheManifest) {
    auto app = load({{"id", "app.one"}, {"name", "One"}, {"version", "2.1.0"}, {"launchPage", "pages/start.html"}});
    ASSERT_TRUE(app);
    const auto& info = app->appInfo();
    EXPECT_EQ(info.appID, "app.one");
    EXPECT_EQ(info.name, "One");
    EXPECT_EQ(info.version, "2.1.0");
    EXPECT_EQ(info.launchPath, "pages/start.html");
    auto& sandbox = platform::Sandbox::shared();
    EXPECT_EQ(info.documentPath, sandbox.library() / "Applications" / "app.one" / "Documents");
    EXPECT_EQ(info.dataPath, sandbox.library() / "Applications" / "app.one" / "Data");
    EXPECT_EQ(info.logPath, sandbox.library() / "Applications" / "app.one" / "Logs");
    // The folders must exist on disk once the engine has started, not merely be named in the info.
    for (const auto& dir : {info.documentPath, info.dataPath, info.logPath}) EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(ManifestTest, HostileManifestValuesFallBack) {
    // Members of the wrong type, and launch pages outside the package's www.
    for (const json& page : {json("/etc/passwd"), json("../outside.html"), json("a/../../b.html"), json(""), json(7)}) {
        // A version given as an object is refused as a whole; the "1.0" inside it is not picked
        // out.
        auto app = load({{"id", 5}, {"name", json::array()}, {"version", {{"name", "1.0"}}}, {"launchPage", page}});
        ASSERT_TRUE(app) << page;
        // "a/../../b.html" goes down one folder and up two, so it ends outside www just as
        // "../outside.html" does.
        EXPECT_EQ(app->appInfo().launchPath, "index.html") << page;
        EXPECT_EQ(app->appInfo().appID, "");
        EXPECT_EQ(app->appInfo().version, "");
    }
    auto app = load({{"id", "../../escape"}});
    // The path has the form Applications/<folder>/Data, so two steps up must give Applications.
    // That holds only if the id "../../escape" was turned into a single folder name.
    EXPECT_EQ(app->appInfo().dataPath.parent_path().parent_path(), platform::Sandbox::shared().library() / "Applications");
}

}  // namespace

}  // namespace manifest_tests
