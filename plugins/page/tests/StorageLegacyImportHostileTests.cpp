// Legacy store files that another build or a damaged disk left behind: a
// property list the parser would abort on must not stop any launch.
#include <filesystem>
#include <fstream>

#include "host/QVAESExtensions.hpp"
#include "plugins/page/PGNStorage.hpp"
#include "plugins/page/tests/PageServicesFixture.hpp"

namespace storage_legacy_import_hostile_tests {

using nlohmann::json;
using qvtest::PageServicesTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 49 bytes: a NUL inside the only string.
const std::string kNulInString("<plist version=\"1.0\"><string>A\0B</string></plist>", 49);
const std::string kNulInKey("<plist><dict><key>a\0b</key><string>x</string></dict></plist>", 60);

class StorageLegacyImportHostileTest : public PageServicesTest {
protected:
    std::shared_ptr<PGNStorage> started() {
        auto p = make<PGNStorage>("PGNStorage");
        p->onAppStarted(json::object());
        return p;
    }
    std::filesystem::path data() const { return ctx->appInfo().dataPath; }
    void put(const std::filesystem::path& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

}  // namespace

TEST_F(StorageLegacyImportHostileTest, HostileLegacyFilesAreDroppedAndEveryLaunchStarts) {
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
    };
    auto enciphered = [](const std::string& text) {
        return *qv_AESEncryptWithKey(Bytes(text.begin(), text.end()), PGNStorage::getAESKey());
    };
    const std::vector<Case> cases = {
        {"property list, NUL in a string", "storage.plist", Bytes(kNulInString.begin(), kNulInString.end())},
        {"property list, NUL in a key", "storage.plist", Bytes(kNulInKey.begin(), kNulInKey.end())},
        {"enciphered archive, NUL in a string", "egarotsn", enciphered(kNulInString)},
        {"enciphered archive, NUL in a key", "egarotsn", enciphered(kNulInKey)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageManager::resetForTesting();
        put(data() / c.file, c.bytes);
        auto first = started();
        EXPECT_EQ(call(*first, "getLength"), SyncResult::ofInt(0));
        EXPECT_EQ(call(*first, "setItem", {"after", "ok"}), SyncResult::ofBool(true));
        // The file read but held nothing usable: it is gone, and the next
        // launch finds the store as the last one left it.
        EXPECT_FALSE(std::filesystem::exists(data() / c.file));
        StorageManager::resetForTesting();
        auto next = started();
        EXPECT_EQ(call(*next, "getItem", {"after"}), SyncResult::ofText("string:ok"));
        EXPECT_EQ(call(*next, "clear"), SyncResult::ofBool(true));
    }
}

}  // namespace storage_legacy_import_hostile_tests
