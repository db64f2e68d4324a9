#pragma once
// The RPC response cache: gateway replies kept by the MD5 of the request
// body, so a repeated call can send "If-None-Match" and take a 304 answer.
// One shared instance over a platform URL cache of its own ("RPC.db" under
// the caches folder; 5,242,880 bytes in memory, 52,428,800 on disk, least
// recently used entries evicted).
//
// A reply is kept only when it names its own ETag: the header "ETag" equal
// to the quoted lower-case MD5 of its body ("\"<32 hex digits>\"", 34
// characters). Requests are given by their body bytes as sent: two requests
// with the same body share one entry whatever their URL or headers.
//
// For the RPC operation: form the "If-None-Match" value with ETagForRequest
// from the body as built (before compression); after a reply other than 304
// offer it with storeCachedResponse, and after a 304 look the entry up with
// cachedResponseForRequest, both with the body as sent (compressed when the
// transport compressed it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/URLCache.hpp"

namespace apsec {

class DTURLCacheMXXTIY {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::uint64_t kMemoryCapacity = 5'242'880;
    static constexpr std::uint64_t kDiskCapacity = 52'428'800;

    static DTURLCacheMXXTIY& sharedCache();
    static std::string diskPath() { return "RPC.db"; }

    // The URL the entry of a request body is kept under: a fixed page with
    // the body's MD5 as its fragment.
    static std::string synthesisRequest(const Bytes& requestBody);
    std::optional<platform::CachedURLResponse> cachedResponseForRequest(const Bytes& requestBody);
    // Keeps the response only when hasETagInResponse accepts it.
    void storeCachedResponse(const platform::CachedURLResponse& response, const Bytes& requestBody);
    static bool hasETagInResponse(const platform::CachedURLResponse& response);
    // The ETag of the entry's body, or nothing without an entry.
    std::optional<std::string> ETagForRequest(const Bytes& requestBody);
    // The quoted MD5 of the data; nothing for empty data.
    static std::optional<std::string> CalculateETag(const Bytes& data);

    platform::URLCache& urlCache() { return cache_; }

private:
    DTURLCacheMXXTIY() : cache_(diskPath(), kMemoryCapacity, kDiskCapacity) {}
    platform::URLCache cache_;
};

}  // namespace apsec
