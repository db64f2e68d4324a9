#pragma once
// URL response caches: responses kept in memory and on disk in a folder of
// the sandbox's caches folder, one file per URL. The shared cache
// ("Library/Caches/URLCache") is unbounded; an instance made with
// capacities evicts the least recently stored or read entries, from memory
// and from disk separately, until each fits its capacity (an entry larger
// than a capacity is not kept there at all).
// Thread-safe: the network layer may store and look up off the main thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CachedURLResponse {
    std::string url;
    int statusCode = 200;
    std::map<std::string, std::string> headers;
    std::vector<std::uint8_t> body;
};

class URLCache {
public:
    static constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};

    static URLCache& shared();

    // A cache of its own in `folderName` under the caches folder.
    URLCache(std::string folderName, std::uint64_t memoryCapacity, std::uint64_t diskCapacity);
    URLCache() : URLCache("URLCache", kUnbounded, kUnbounded) {}
    URLCache(const URLCache&) = delete;
    URLCache& operator=(const URLCache&) = delete;

    const std::string& folderName() const { return folderName_; }
    std::uint64_t memoryCapacity() const { return memoryCapacity_; }
    std::uint64_t diskCapacity() const { return diskCapacity_; }

    void storeCachedResponse(const CachedURLResponse& response);
    // From memory, else from disk; nothing when the URL was never stored or
    // its file cannot be read back whole.
    std::optional<CachedURLResponse> cachedResponseForURL(const std::string& url);
    void removeCachedResponseForURL(const std::string& url);
    void removeAllCachedResponses();

    // Bytes of bodies held in memory; bytes of the files on disk.
    std::uint64_t currentMemoryUsage() const;
    std::uint64_t currentDiskUsage() const;

private:
    struct MemoryEntry {
        CachedURLResponse response;
        std::uint64_t used = 0;
    };
    struct DiskEntry {
        std::uint64_t size = 0;
        std::uint64_t used = 0;
    };
    std::filesystem::path folder() const;
    void keepInMemory(const CachedURLResponse& response);
    // Disk bookkeeping of a bounded cache: files by name, read from the
    // folder on first use (and again when the sandbox moves).
    void loadDiskIndex();
    void evictDisk();

    const std::string folderName_;
    const std::uint64_t memoryCapacity_;
    const std::uint64_t diskCapacity_;
    mutable std::mutex mutex_;
    std::uint64_t clock_ = 0;
    std::map<std::string, MemoryEntry> memory_;
    std::uint64_t memoryUsage_ = 0;
    std::filesystem::path indexedFolder_;
    std::map<std::string, DiskEntry> disk_;
};

}  // namespace platform
