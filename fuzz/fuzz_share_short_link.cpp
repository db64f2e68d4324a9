// The short-link request of the instant-app share panel carries the app id
// and the page's link in a form body; whatever bytes they hold, the body must
// use only its own separators and unreserved characters, and read back to the
// very values sent (the link twice encoded inside "stream"). The reply side
// reads any bytes the server sends as JSON, depth-checked first.
// Input: app id, link and device id separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/PageDataDepth.hpp"
#include "host/QVHTTPRequestOperationManager.hpp"
#include "host/QVURLEncoding.hpp"
#include "platform/AsciiText.hpp"

namespace fuzz_share_short_link {

std::optional<std::string> percentDecodeBytes(std::string_view text) {
    return platform::percentDecode(std::string(text));
}

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The reply: any bytes; only JSON within the depth limit is read.
    if (!host::jsonTextNestsDeeperThan(input)) {
        auto reply = nlohmann::json::parse(input, nullptr, false);
        if (!reply.is_discarded() && reply.is_object()) {
            auto surl = reply.find("surl");
            (void)(surl != reply.end() && surl->is_string());
        }
    }

    // The request.
    std::string parts[3];
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const auto end = input.find('\0', at);
        parts[i] = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const std::string& appid = parts[0];
    const std::string& href = parts[1];
    const std::string& deviceid = parts[2];
    const nlohmann::json params = {
        {"appid", appid}, {"deviceid", deviceid}, {"wap", href}, {"stream", "url=" + URLEncodedStringEx(href)}};
    const std::string body = QVHTTPRequestOperationManager::formBody(params);

    std::map<std::string, std::string> read;
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto amp = body.find('&', start);
        const std::string_view pair(body.data() + start, (amp == std::string::npos ? body.size() : amp) - start);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) __builtin_trap();
        for (char c : pair)
            if (!unreserved(c) && c != '%' && c != '=') __builtin_trap();
        auto key = percentDecodeBytes(pair.substr(0, eq));
        auto value = percentDecodeBytes(pair.substr(eq + 1));
        if (!key || !value || pair.substr(eq + 1).find('=') != std::string_view::npos) __builtin_trap();
        read[*key] = *value;
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    if (read.size() != 4 || read["appid"] != appid || read["deviceid"] != deviceid || read["wap"] != href)
        __builtin_trap();
    const std::string& stream = read["stream"];
    if (stream.rfind("url=", 0) != 0) __builtin_trap();
    auto link = percentDecodeBytes(std::string_view(stream).substr(4));
    if (!link || *link != href) __builtin_trap();
    return 0;
}

}  // namespace fuzz_share_short_link
