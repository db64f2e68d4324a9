/*
 * Tests the response cache as two layers, a memory part measured in body bytes and a folder of
 * files inside the sandbox's caches. A lookup that misses memory falls back to the file, which
 * must parse and name the requested URL before it is answered. Storing evicts the least recently
 * used entries from each layer by its own capacity.
 */
#include <filesystem>
#include <fstream>

#include "platform/Sandbox.hpp"
#include "platform/URLCache.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace url_cache_tests {

using platform::CachedURLResponse;
using platform::URLCache;
namespace fs = std::filesystem;

class URLCacheTest : public qvtest::PlatformTest {
protected:
    // The shared cache would carry entries into the next test, so it is emptied before the base
    // fixture tears down.
    void TearDown() override {
        URLCache::shared().removeAllCachedResponses();
        PlatformTest::TearDown();
    }
};

TEST_F(URLCacheTest, StoresLooksUpAndRemoves) {
    auto& cache = URLCache::shared();
    // The zero byte in the middle of the body would expose code that treats bodies as C strings.
    const CachedURLResponse a{"https://h/a", 200, {{"Content-Type", "text/plain"}}, {'a', 0, 'b'}};
    cache.storeCachedResponse(a);
    cache.storeCachedResponse({"https://h/b", 404, {}, {}});
    auto got = cache.cachedResponseForURL("https://h/a");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->statusCode, 200);
    EXPECT_EQ(got->headers.at("Content-Type"), "text/plain");
    EXPECT_EQ(got->body, a.body);
    // The body of a has 3 bytes and that of b none, so URLs and headers are not part of the memory
    // figure.
    EXPECT_EQ(cache.currentMemoryUsage(), 3u);
    EXPECT_GT(cache.currentDiskUsage(), 0u);
    EXPECT_FALSE(cache.cachedResponseForURL("https://h/none"));

    // Stored on disk inside the sandbox's caches folder.
    const auto folder = platform::Sandbox::shared().caches() / "URLCache";
    ASSERT_TRUE(fs::is_directory(folder));
    // One file per response, including the 404 with an empty body.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

    cache.removeCachedResponseForURL("https://h/a");
    EXPECT_FALSE(cache.cachedResponseForURL("https://h/a"));
    EXPECT_TRUE(cache.cachedResponseForURL("https://h/b"));

    cache.removeAllCachedResponses();
    EXPECT_FALSE(cache.cachedResponseForURL("https://h/b"));
    EXPECT_EQ(cache.currentMemoryUsage(), 0u);
    EXPECT_EQ(cache.currentDiskUsage(), 0u);
}

TEST_F(URLCacheTest, DamagedFilesOnDiskAreNotAnswered) {
    auto& cache = URLCache::shared();
    cache.storeCachedResponse({"https://h/a", 200, {}, {'x'}});
    const auto folder = platform::Sandbox::shared().caches() / "URLCache";
    // Exactly one response is stored, so the first directory entry is its file.
    const auto file = fs::directory_iterator(folder)->path();
    // Memory forgets, the damaged file remains.
    for (const char* text : {"", "{", "[]", "{\"url\":\"https://h/other\",\"status\":200,\"headers\":{},\"body\":\"eA==\"}",
                             "{\"url\":\"https://h/a\",\"status\":200,\"headers\":{},\"body\":\"!!\"}"}) {
        SCOPED_TRACE(text);
        // Clearing the entry first keeps memory from answering, so the lookup has to face the text
        // written next. The last two texts are valid JSON: one names another URL, the other has a
        // body that is not base64.
        cache.removeCachedResponseForURL("https://h/a");
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_FALSE(cache.cachedResponseForURL("https://h/a"));
    }
    // Status 201 differs from the stored 200, so the answer can be told apart from the original
    // entry.
    std::ofstream(file, std::ios::binary) << "{\"url\":\"https://h/a\",\"status\":201,\"headers\":{},\"body\":\"eA==\"}";
    auto back = cache.cachedResponseForURL("https://h/a");
    ASSERT_TRUE(back);  // read back from disk alone
    EXPECT_EQ(back->statusCode, 201);
    EXPECT_EQ(back->body, std::vector<std::uint8_t>{'x'});
}

TEST_F(URLCacheTest, BoundedInstancesEvictLeastRecentlyUsedFromMemoryAndDisk) {
    // Capacities are 10 bytes of memory and 400 bytes of disk, small enough for a few entries to
    // overflow each.
    URLCache cache("BoundedCache", 10, 400);
    const auto folder = platform::Sandbox::shared().caches() / "BoundedCache";
    auto entry = [](const std::string& url, std::size_t bytes) {
        return CachedURLResponse{url, 200, {}, std::vector<std::uint8_t>(bytes, 'x')};
    };
    cache.storeCachedResponse(entry("https://h/a", 4));
    cache.storeCachedResponse(entry("https://h/b", 4));
    // The lookup matters beyond its result: it refreshes a, which makes b the eviction candidate.
    ASSERT_TRUE(cache.cachedResponseForURL("https://h/a"));  // a is now more recent than b
    cache.storeCachedResponse(entry("https://h/c", 4));
    // Three bodies of 4 bytes would need 12, over the limit of 10. Dropping b leaves a and c with
    // 8.
    EXPECT_EQ(cache.currentMemoryUsage(), 8u);  // b left memory
    EXPECT_TRUE(cache.cachedResponseForURL("https://h/b"));  // still on disk
    // An instance with its own folder name leaves the shared cache's folder uncreated.
    EXPECT_FALSE(fs::exists(platform::Sandbox::shared().caches() / "URLCache"));

    // The disk keeps what fits, dropping the least recently used files.
    for (int i = 0; i < 10; ++i) cache.storeCachedResponse(entry("https://h/n" + std::to_string(i), 4));
    EXPECT_LE(cache.currentDiskUsage(), 400u);
    EXPECT_TRUE(cache.cachedResponseForURL("https://h/n9"));
    EXPECT_FALSE(cache.cachedResponseForURL("https://h/a"));
    // An entry larger than a capacity is kept in neither.
    cache.storeCachedResponse(entry("https://h/big", 1000));
    // 1000 bytes exceed both limits, so the entry can be found in neither layer.
    EXPECT_FALSE(cache.cachedResponseForURL("https://h/big"));
    EXPECT_LE(cache.currentMemoryUsage(), 10u);
    cache.removeAllCachedResponses();
    // Clearing removes the folder itself, not just its files.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(cache.currentMemoryUsage(), 0u);
}

}  // namespace url_cache_tests
