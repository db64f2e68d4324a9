/*
 * Stores responses in a memory map and as one JSON file per URL, and looks them up in that order.
 * A disk hit is copied back into memory. Both levels evict by the same rule: every store or read
 * stamps an entry with the next value of clock_, and the lowest stamp goes first. Only a cache
 * with a disk capacity keeps the disk_ index; an unbounded one works on the files directly. The
 * public operations take mutex_, and the private helpers that touch shared state expect it to be
 * held already.
 */
#include "platform/URLCache.hpp"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/Crypto.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Numbers.hpp"
#include "platform/Sandbox.hpp"

namespace fs = std::filesystem;

namespace platform {

namespace {

// One file per URL, named by the URL's digest.
std::string fileNameFor(const std::string& url) { return crypto::hexLower(crypto::sha256(url)); }

}  // namespace

URLCache& URLCache::shared() {
    static URLCache cache;
    return cache;
}

URLCache::URLCache(std::string folderName, std::uint64_t memoryCapacity, std::uint64_t diskCapacity)
    : folderName_(std::move(folderName)), memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity) {}

fs::path URLCache::folder() const { return Sandbox::shared().caches() / folderName_; }

// The old entry is taken out first so its bytes are not counted twice, and so that a new body too
// large to keep does not leave the outdated one behind.
void URLCache::keepInMemory(const CachedURLResponse& response) {
    if (auto it = memory_.find(response.url); it != memory_.end()) {
        memoryUsage_ -= it->second.response.body.size();
        memory_.erase(it);
    }
    if (response.body.size() > memoryCapacity_) return;
    memory_[response.url] = MemoryEntry{response, ++clock_};
    memoryUsage_ += response.body.size();
    // With a capacity of 100, adding a body of 50 to one of 60 makes 110, so the 60 is evicted and
    // 50 remains. The new entry has the highest stamp and fits by itself, so it is never the one
    // evicted.
    while (memoryUsage_ > memoryCapacity_) {
        auto oldest = std::min_element(memory_.begin(), memory_.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        memoryUsage_ -= oldest->second.response.body.size();
        memory_.erase(oldest);
    }
}

void URLCache::loadDiskIndex() {
    // The index is rebuilt only when the folder path has changed; a missing folder simply gives an
    // empty index.
    if (indexedFolder_ == folder()) return;
    indexedFolder_ = folder();
    disk_.clear();
    // Files left by an earlier run count as used in the order they were written.
    std::vector<std::pair<fs::file_time_type, std::pair<std::string, std::uint64_t>>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        const auto size = it->file_size(e);
        const auto time = it->last_write_time(e);
        if (!e) found.push_back({time, {it->path().filename().string(), size}});
    }
    // Pairs sort by write time first, so the oldest file gets the lowest stamp and is evicted
    // first.
    std::sort(found.begin(), found.end());
    for (const auto& [time, file] : found) disk_[file.first] = DiskEntry{file.second, ++clock_};
}

void URLCache::evictDisk() {
    std::uint64_t total = 0;
    for (const auto& [name, entry] : disk_) total += entry.size;
    while (total > diskCapacity_ && !disk_.empty()) {
        auto oldest = std::min_element(disk_.begin(), disk_.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        std::error_code ec;
        fs::remove(folder() / oldest->first, ec);
        total -= oldest->second.size;
        disk_.erase(oldest);
    }
}

void URLCache::storeCachedResponse(const CachedURLResponse& response) {
    // The body is base64 because JSON strings cannot carry arbitrary bytes. The replace handler
    // keeps dump() from throwing on invalid UTF-8 in the other strings.
    nlohmann::json record = {{"url", response.url},
                             {"status", response.statusCode},
                             {"headers", response.headers},
                             {"body", crypto::base64Encode(response.body)}};
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard<std::mutex> lock(mutex_);
    keepInMemory(response);
    const std::string name = fileNameFor(response.url);
    const bool bounded = diskCapacity_ != kUnbounded;
    // Files from earlier runs must be in the index before eviction adds up the total.
    if (bounded) loadDiskIndex();
    std::error_code ec;
    // The limit applies to the whole JSON text, so a 300-byte body already takes 400 characters in
    // base64 before the other fields. The older file is removed, or a later lookup would return an
    // outdated response.
    if (text.size() > diskCapacity_) {
        fs::remove(folder() / name, ec);
        disk_.erase(name);
        return;
    }
    fs::create_directories(folder(), ec);
    writeFileAtomically(folder() / name, std::vector<std::uint8_t>(text.begin(), text.end()));
    if (bounded) {
        disk_[name] = DiskEntry{text.size(), ++clock_};
        evictDisk();
    }
}

std::optional<CachedURLResponse> URLCache::cachedResponseForURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = memory_.find(url); it != memory_.end()) {
        it->second.used = ++clock_;
        return it->second.response;
    }
    const std::string name = fileNameFor(url);
    auto bytes = readFile(folder() / name);
    if (!bytes) return std::nullopt;
    // Parsing without exceptions gives a discarded value for damaged text, which fails
    // is_object(). Indexing a missing key yields null, which fails its type check, so any
    // incomplete record counts as a miss.
    auto record = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!record.is_object() || !record["url"].is_string() || record["url"] != url || !record["status"].is_number_integer() ||
        !record["headers"].is_object() || !record["body"].is_string())
        return std::nullopt;
    auto body = crypto::base64Decode(record["body"].get<std::string>());
    if (!body) return std::nullopt;
    CachedURLResponse response;
    response.url = url;
    response.statusCode = saturatingCast<int>(record["status"].get<std::int64_t>());
    for (const auto& [key, value] : record["headers"].items())
        if (value.is_string()) response.headers[key] = value.get<std::string>();
    response.body = std::move(*body);
    keepInMemory(response);
    if (diskCapacity_ != kUnbounded) {
        // Loaded here as well, so that a read made before the first store still counts towards the
        // eviction order.
        loadDiskIndex();
        if (auto it = disk_.find(name); it != disk_.end()) it->second.used = ++clock_;
    }
    return response;
}

void URLCache::removeCachedResponseForURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = memory_.find(url); it != memory_.end()) {
        memoryUsage_ -= it->second.response.body.size();
        memory_.erase(it);
    }
    const std::string name = fileNameFor(url);
    disk_.erase(name);
    std::error_code ec;
    fs::remove(folder() / name, ec);
}

void URLCache::removeAllCachedResponses() {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_.clear();
    memoryUsage_ = 0;
    // The emptied index matches the removed folder, which the next store creates again.
    disk_.clear();
    std::error_code ec;
    fs::remove_all(folder(), ec);
}

std::uint64_t URLCache::currentMemoryUsage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memoryUsage_;
}

std::uint64_t URLCache::currentDiskUsage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Measured from the files themselves, since an unbounded cache has no index to add up.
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
