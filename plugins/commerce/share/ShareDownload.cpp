/*
 * Reads a whole HTTP reply or file into memory within a byte cap, with fetch choosing the way by
 * Source::remote and load keeping only the bytes.
 */
#include "plugins/commerce/share/ShareDownload.hpp"

#include <fstream>
#include <utility>

#include "platform/HttpClient.hpp"

namespace share_download {

namespace {
namespace share_download_detail {

Loaded readCapped(const std::string& path, std::size_t cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<std::uint8_t> data;
    char buf[64 * 1024];
    while (in) {
        in.read(buf, sizeof buf);
        // The read that reaches the end of the file fails, yet gcount still tells how many bytes
        // it delivered.
        const auto n = static_cast<std::size_t>(in.gcount());
        // Tested before appending, so data does not grow past the cap and a file of exactly cap
        // bytes passes. With a cap of 100000, a 200000-byte file stops at its second block, as
        // 131072 is too much.
        if (data.size() + n > cap) return Loaded{std::nullopt, true};
        data.insert(data.end(), buf, buf + n);
    }
    return Loaded{std::move(data), false};
}

}  // namespace share_download_detail
}  // namespace

Loaded fetch(const Source& source, double timeoutSeconds, std::size_t maxBytes) {
    Loaded out;
    if (source.remote) {
        platform::HttpRequest req;
        req.url = source.location;
        req.timeoutSeconds = timeoutSeconds;
        req.maxResponseBytes = maxBytes;
        auto resp = platform::HttpClient::shared().perform(req);
        if (resp.error.empty() && resp.statusCode >= 200 && resp.statusCode < 300) out.bytes = std::move(resp.body);
        out.tooLarge = resp.errorCode == platform::HttpResponse::ErrorCode::TooLarge;
    } else {
        out = share_download_detail::readCapped(source.location, maxBytes);
    }
    if (out.bytes && out.bytes->empty()) out.bytes.reset();
    return out;
}

std::optional<std::vector<std::uint8_t>> load(const Source& source, double timeoutSeconds, std::size_t maxBytes) {
    return fetch(source, timeoutSeconds, maxBytes).bytes;
}

}  // namespace share_download
