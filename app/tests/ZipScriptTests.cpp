// The demo's zip script through the executable: the www folder is zipped into
// the private documents and unzipped into a new folder there.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ZipScriptTest : public qvtest::PlatformTest {};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(ZipScriptTest, DemoZipsTheWwwFolderAndUnzipsItIntoANewFolder) {
    const fs::path script = qvtest::sourceDir() / "demo" / "scripts" / "65-zip.jsonl";
    const fs::path sandbox = root / "sandbox";
    const fs::path out = root / "out.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --sandbox '" + sandbox.string() + "' --script '" +
                            script.string() + "' >'" + out.string() + "' 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);

    std::vector<json> answers;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto j = json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("callbackId")) answers.push_back(std::move(j));
    }
    auto answerTo = [&](const std::string& id) {
        json found = json::object();
        int count = 0;
        for (const auto& a : answers)
            if (a["callbackId"] == id) found = a, ++count;
        EXPECT_EQ(count, 1) << id;
        return found;
    };
    const json zipped = answerTo("zip-www");
    EXPECT_EQ(zipped.value("status", 0), 1) << zipped;
    EXPECT_TRUE(zipped["payload"].is_null()) << zipped;
    const json unzipped = answerTo("unzip-www");
    EXPECT_EQ(unzipped.value("status", 0), 1) << unzipped;
    EXPECT_EQ(unzipped["payload"], json(0)) << unzipped;

    // The unzipped copy holds the package's pages as they are.
    fs::path copy;
    for (const auto& e : fs::recursive_directory_iterator(sandbox))
        if (e.is_directory() && e.path().filename() == "www-unzipped") copy = e.path();
    ASSERT_FALSE(copy.empty());
    const fs::path www = qvtest::sourceDir() / "demo" / "www";
    EXPECT_EQ(slurp(copy / "index.html"), slurp(www / "index.html"));
    EXPECT_EQ(slurp(copy / "manifest.json"), slurp(www / "manifest.json"));
}
