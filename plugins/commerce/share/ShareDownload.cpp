#include "plugins/commerce/share/ShareDownload.hpp"

#include <fstream>
#include <utility>

#include "platform/HttpClient.hpp"

namespace share_download {

namespace {
namespace share_download_detail {

std::optional<std::vector<std::uint8_t>> readCapped(const std::string& path, std::size_t cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> data;
    char buf[64 * 1024];
    while (in) {
        in.read(buf, sizeof buf);
        const auto n = static_cast<std::size_t>(in.gcount());
        if (data.size() + n > cap) return std::nullopt;
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

}  // namespace share_download_detail
}  // namespace

std::optional<std::vector<std::uint8_t>> load(const Source& source, double timeoutSeconds, std::size_t maxBytes) {
    std::optional<std::vector<std::uint8_t>> data;
    if (source.remote) {
        platform::HttpRequest req;
        req.url = source.location;
        req.timeoutSeconds = timeoutSeconds;
        req.maxResponseBytes = maxBytes;
        auto resp = platform::HttpClient::shared().perform(req);
        if (resp.error.empty() && resp.statusCode >= 200 && resp.statusCode < 300) data = std::move(resp.body);
    } else {
        data = share_download_detail::readCapped(source.location, maxBytes);
    }
    if (data && data->empty()) data.reset();
    return data;
}

}  // namespace share_download
