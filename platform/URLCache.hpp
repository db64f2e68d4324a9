#pragma once
// The shared URL response cache: responses kept in memory and on disk in the
// sandbox's caches folder ("Library/Caches/URLCache"), one file per URL.
// Thread-safe: the network layer may store and look up off the main thread.
#include <cstdint>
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
    static URLCache& shared();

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
    mutable std::mutex mutex_;
    std::map<std::string, CachedURLResponse> memory_;
};

}  // namespace platform
