/*
 * Stores gateway replies in a platform URL cache under a made-up URL derived from the request
 * body. Storing and lookup both go through synthesisRequest, so they agree on the key. Only
 * replies whose ETag matches their own body get in, which lets ETagForRequest recompute the tag
 * from the stored body instead of reading a header.
 */
#include "APSecSecuritySDK/Sources/rpc/DTURLCacheMXXTIY.hpp"

#include <strings.h>

#include "APSecSecuritySDK/Sources/rpc/DTMD5UtilMXXTIY.hpp"

namespace apsec {

namespace {

// Never fetched: only the fragment tells entries apart.
constexpr const char* kETagPage = "https://rpc-cache.invalid/rpcetag.html";

// The stored header map is searched in full because its keys may differ in case, as in "Etag" or
// "etag".
std::optional<std::string> headerValue(const platform::CachedURLResponse& response, const char* name) {
    for (const auto& [key, value] : response.headers)
        if (strcasecmp(key.c_str(), name) == 0) return value;
    return std::nullopt;
}

}  // namespace

DTURLCacheMXXTIY& DTURLCacheMXXTIY::sharedCache() {
    static DTURLCacheMXXTIY* cache = new DTURLCacheMXXTIY();
    return *cache;
}

std::string DTURLCacheMXXTIY::synthesisRequest(const Bytes& requestBody) {
    return std::string(kETagPage) + "#" + DTMD5UtilMXXTIY::MD5StringFromData(requestBody).value_or("");
}

std::optional<platform::CachedURLResponse> DTURLCacheMXXTIY::cachedResponseForRequest(const Bytes& requestBody) {
    return cache_.cachedResponseForURL(synthesisRequest(requestBody));
}

void DTURLCacheMXXTIY::storeCachedResponse(const platform::CachedURLResponse& response, const Bytes& requestBody) {
    if (!hasETagInResponse(response)) return;
    platform::CachedURLResponse entry = response;
    // The copy's URL becomes the key; the gateway's own URL is not kept.
    entry.url = synthesisRequest(requestBody);
    cache_.storeCachedResponse(entry);
}

bool DTURLCacheMXXTIY::hasETagInResponse(const platform::CachedURLResponse& response) {
    const auto header = headerValue(response, "ETag");
    if (!header || header->empty()) return false;
    // An empty body has no calculated tag, so the comparison fails and the reply is refused.
    return CalculateETag(response.body) == *header;
}

std::optional<std::string> DTURLCacheMXXTIY::ETagForRequest(const Bytes& requestBody) {
    auto entry = cachedResponseForRequest(requestBody);
    if (!entry) return std::nullopt;
    return CalculateETag(entry->body);
}

std::optional<std::string> DTURLCacheMXXTIY::CalculateETag(const Bytes& data) {
    auto md5 = DTMD5UtilMXXTIY::MD5StringFromData(data);
    if (!md5) return std::nullopt;
    return "\"" + *md5 + "\"";
}

}  // namespace apsec
