// A URL cache's files are read back from the caches folder, where anything
// may have damaged them: any bytes there read as a response for the URL or
// as none, and a response read back is stored again so that a fresh cache
// reads the same response from the disk.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/AlipayFuzzSandbox.hpp"
#include "platform/Sandbox.hpp"
#include "platform/URLCache.hpp"

namespace fuzz_url_cache {

namespace {

constexpr const char* kFolder = "FuzzURLCache";
constexpr const char* kURL = "https://fuzz.example/page?q=1";
constexpr std::uint64_t kCapacity = 1u << 20;

bool sameResponse(const platform::CachedURLResponse& a, const platform::CachedURLResponse& b) {
    return a.url == b.url && a.statusCode == b.statusCode && a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    const auto folder = platform::Sandbox::shared().caches() / kFolder;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    {
        // The cache names the URL's file: store once, then put the input in its place.
        platform::URLCache writer(kFolder, kCapacity, kCapacity);
        writer.storeCachedResponse({kURL, 200, {}, {}});
    }
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) file = entry.path();
    if (file.empty()) __builtin_trap();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    platform::URLCache reader(kFolder, kCapacity, kCapacity);
    const auto read = reader.cachedResponseForURL(kURL);
    if (!read) return 0;
    if (read->url != kURL) __builtin_trap();
    reader.storeCachedResponse(*read);
    platform::URLCache fresh(kFolder, kCapacity, kCapacity);
    const auto again = fresh.cachedResponseForURL(kURL);
    // A body past the disk capacity is not kept on disk.
    if (read->body.size() < kCapacity / 2 && (!again || !sameResponse(*read, *again))) __builtin_trap();
    return 0;
}

}  // namespace fuzz_url_cache
