// The demo's zip script through the executable, run once for the suite: the
// www folder is zipped into the private documents and unzipped into a new
// folder there; the package's photo comes back at half width, turned a
// quarter, as JPEG; its clip at "medium" as an H.264 MP4 at half size.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Image.hpp"
#include "platform/Media.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace zip_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Opened in binary, so two files compare byte for byte. A file that cannot be opened reads as an
// empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest makes a new fixture object for each test, so what the single run produced sits in
// static members: SetUpTestSuite fills them and the tests look answers up through answerTo.
class ZipScriptTest : public qvtest::PlatformTest {
protected:
    static void SetUpTestSuite() {
        std::string dirTemplate = (fs::temp_directory_path() / "qv-zip-script-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, which is why it gets the string's own buffer;
        // the path is usable only after this call.
        ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
        work = dirTemplate;
        sandbox = work / "sandbox";
        const fs::path script = qvtest::sourceDir() / "demo" / "scripts" / "65-zip.jsonl";
        const fs::path out = work / "out.txt";
        // The single quotes keep a path with spaces as one shell word; a path must not contain a
        // single quote itself. Log output on stderr is dropped, so out.txt holds standard output
        // alone.
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + sandbox.string() + "' --script '" +
                                script.string() + "' >'" + out.string() + "' 2>/dev/null";
        // system waits for the program to end, so out.txt is complete when it is read below. The
        // result is a wait status, not an exit code; the first test decodes it.
        exitStatus = std::system(cmd.c_str());
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            // With exceptions turned off, a line that is not JSON becomes a discarded value, fails
            // is_object() and is skipped.
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("callbackId")) answers[j["callbackId"].get<std::string>()].push_back(j);
        }
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(work, ec);
        // Needed when the suite is repeated in one process: old answers would stay in the static
        // map and each id would then count two.
        answers.clear();
    }

    // The one answer to `id`, or an empty object after a failure.
    static json answerTo(const std::string& id) {
        // operator[] adds an empty list for an unknown id, so a missing answer shows up as size 0
        // in the check below.
        const auto& found = answers[id];
        EXPECT_EQ(found.size(), 1u) << id;
        return found.size() == 1 ? found[0] : json::object();
    }

    static inline fs::path work, sandbox;
    // Stays -1 if setup stops early; on Linux WIFEXITED(-1) is false, so the first test fails
    // instead of reading an exit code.
    static inline int exitStatus = -1;
    static inline std::map<std::string, std::vector<json>> answers;
};

}  // namespace

TEST_F(ZipScriptTest, DemoZipsTheWwwFolderAndUnzipsItIntoANewFolder) {
    ASSERT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
    const json zipped = answerTo("zip-www");
    ASSERT_EQ(zipped.value("status", 0), 1) << zipped;
    EXPECT_TRUE(zipped["payload"].is_null()) << zipped;
    const json unzipped = answerTo("unzip-www");
    ASSERT_EQ(unzipped.value("status", 0), 1) << unzipped;
    EXPECT_EQ(unzipped["payload"], json(0)) << unzipped;

    // The unzipped copy holds the package's pages as they are.
    fs::path copy;
    // Searches the whole sandbox by folder name, so the test does not depend on where the private
    // documents lie inside it.
    for (const auto& e : fs::recursive_directory_iterator(sandbox))
        if (e.is_directory() && e.path().filename() == "www-unzipped") copy = e.path();
    ASSERT_FALSE(copy.empty());
    const fs::path www = qvtest::sourceDir() / "demo" / "www";
    EXPECT_EQ(slurp(copy / "index.html"), slurp(www / "index.html"));
    EXPECT_EQ(slurp(copy / "manifest.json"), slurp(www / "manifest.json"));
}

TEST_F(ZipScriptTest, DemoCompressesThePhotoAndTheClip) {
    const json photo = answerTo("compress-photo");
    ASSERT_EQ(photo.value("status", 0), 1) << photo;
    const auto source = platform::image::probe(qvtest::sourceDir() / "demo" / "www" / "photo.jpg");
    ASSERT_TRUE(source);
    const std::string path = photo["payload"].value("path", "");
    ASSERT_EQ(path.rfind("file://", 0), 0u) << photo;
    const auto made = platform::image::probe(fs::path(path.substr(7)));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->format, platform::image::Format::JPEG);
    // The quarter turn swaps the sides after halving: a 400x300 source scales to 200x150 and comes
    // back as 150x200, so the new width is 300 / 2.
    EXPECT_EQ(made->width, source->height / 2);  // turned
    EXPECT_EQ(made->height, source->width / 2);
    EXPECT_EQ(photo["payload"]["size"], fs::file_size(path.substr(7)));

    const json clip = answerTo("compress-clip");
    ASSERT_EQ(clip.value("status", 0), 1) << clip;
    const std::string video = clip["payload"].value("tempFilePath", "");
    EXPECT_EQ(clip["payload"]["size"], fs::file_size(video));
    const auto info = platform::media::readInfo(video);
    ASSERT_TRUE(info.info) << info.error.message;
    const auto* v = info.info->firstTrack(platform::media::TrackKind::Video);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec, "h264");
    const auto original = platform::media::readInfo(qvtest::sourceDir() / "demo" / "www" / "clip.mp4");
    ASSERT_TRUE(original.info);
    EXPECT_EQ(v->naturalWidth, original.info->firstTrack(platform::media::TrackKind::Video)->naturalWidth / 2);
}

}  // namespace zip_script_tests
