// Bitmaps through the executable: the native views demo loads the package's
// photo into a bitmap, saves it as a PNG in the documents and reads it back.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Image.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace bitmap_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the executable through a shell on one demo script, with its sandbox and captured output
// under the test's root, and judges it once it has ended. The printed JSON lines are first sorted
// by callback id, then the saved file that one answer names is opened and compared with the source
// photo.
class BitmapScriptTest : public qvtest::PlatformTest {};

TEST_F(BitmapScriptTest, DemoSavesThePhotoAsPngAndReadsItBack) {
    const fs::path script = qvtest::sourceDir() / "demo" / "scripts" / "45-native-views.jsonl";
    const fs::path out = root / "out.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                            "' --script '" + script.string() + "' >'" + out.string() + "' 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);

    std::map<std::string, json> answers;
    json items;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, text that is not JSON comes back as a discarded value, which
        // is no object, so such lines are skipped.
        auto j = json::parse(line, nullptr, false);
        if (!j.is_object()) continue;
        // A later answer to the same id replaces the earlier one, so the checks below see the
        // last.
        if (j.contains("callbackId")) answers[j["callbackId"]] = j;
        if (j.contains("sync") && j["sync"].value("action", "") == "getItems") items = j["result"];
    }
    // An id without an answer gives a null here, which is not equal to 0, so the check fails.
    EXPECT_EQ(answers["cbBitmapLoad"]["payload"], 0);
    EXPECT_EQ(answers["cbBitmapReadBack"]["payload"], 0);
    const json saved = answers["cbBitmapSave"];
    ASSERT_EQ(saved["status"], 1) << saved.dump();
    const std::string url = saved["payload"]["path"];
    ASSERT_EQ(url.rfind("file://", 0), 0u);
    const fs::path file = url.substr(7);
    EXPECT_EQ(file.filename(), "photo-copy.png");
    EXPECT_EQ(saved["payload"]["size"], fs::file_size(file));

    // The saved file is a PNG of the photo's size (scale 1: points are pixels).
    auto header = platform::image::probe(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, platform::image::Format::PNG);
    auto photo = platform::image::probe(qvtest::sourceDir() / "demo" / "www" / "photo.jpg");
    ASSERT_TRUE(photo);
    EXPECT_EQ(saved["payload"]["w"], photo->orientedWidth());
    EXPECT_EQ(saved["payload"]["h"], photo->orientedHeight());
    EXPECT_EQ(header->width, photo->orientedWidth());

    // Arrays compare element by element, so the order counts too.
    EXPECT_EQ(items, json::parse(R"([{"__id__":"photoBitmap","id":"photo"},{"__id__":"copyBitmap","id":"copy"}])"));
}

}  // namespace

}  // namespace bitmap_script_tests
