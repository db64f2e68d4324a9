#include "platform/URLCache.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/Crypto.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Sandbox.hpp"

namespace fs = std::filesystem;

namespace platform {

namespace {

fs::path folder() { return Sandbox::shared().caches() / "URLCache"; }

// One file per URL, named by the URL's digest.
fs::path fileFor(const std::string& url) { return folder() / crypto::hexLower(crypto::sha256(url)); }

}  // namespace

URLCache& URLCache::shared() {
    static URLCache cache;
    return cache;
}

void URLCache::storeCachedResponse(const CachedURLResponse& response) {
    nlohmann::json record = {{"url", response.url},
                             {"status", response.statusCode},
                             {"headers", response.headers},
                             {"body", crypto::base64Encode(response.body)}};
    const std::string text = record.dump();
    std::lock_guard<std::mutex> lock(mutex_);
    memory_[response.url] = response;
    std::error_code ec;
    fs::create_directories(folder(), ec);
    writeFileAtomically(fileFor(response.url), std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<CachedURLResponse> URLCache::cachedResponseForURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = memory_.find(url); it != memory_.end()) return it->second;
    auto bytes = readFile(fileFor(url));
    if (!bytes) return std::nullopt;
    auto record = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!record.is_object() || !record["url"].is_string() || record["url"] != url || !record["status"].is_number_integer() ||
        !record["headers"].is_object() || !record["body"].is_string())
        return std::nullopt;
    auto body = crypto::base64Decode(record["body"].get<std::string>());
    if (!body) return std::nullopt;
    CachedURLResponse response;
    response.url = url;
    response.statusCode = record["status"].get<int>();
    for (const auto& [key, value] : record["headers"].items())
        if (value.is_string()) response.headers[key] = value.get<std::string>();
    response.body = std::move(*body);
    memory_[url] = response;
    return response;
}

void URLCache::removeCachedResponseForURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_.erase(url);
    std::error_code ec;
    fs::remove(fileFor(url), ec);
}

void URLCache::removeAllCachedResponses() {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_.clear();
    std::error_code ec;
    fs::remove_all(folder(), ec);
}

std::uint64_t URLCache::currentMemoryUsage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [url, response] : memory_) total += response.body.size();
    return total;
}

std::uint64_t URLCache::currentDiskUsage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        const auto size = it->file_size(e);
        if (!e) total += size;
    }
    return total;
}

}  // namespace platform
