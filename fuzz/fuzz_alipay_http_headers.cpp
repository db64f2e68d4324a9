// Reply and request header texts of the connector's HTTP operations, as a
// server or a caller may send them: the input's lines are a "Content-Type"
// value, an "Accept" value, a "Content-Range" value and a URL; the rest is a
// reply body decoded with the charset the type names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/alipay/http/APHTTPRequestOperation.hpp"
#include "connectors/alipay/http/APJSONRequestOperation.hpp"
#include "platform/TextEncoding.hpp"

namespace fuzz_alipay_http_headers {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    while (lines.size() < 4) {
        auto nl = input.find('\n');
        if (nl == std::string_view::npos) break;
        lines.emplace_back(input.substr(0, nl));
        input.remove_prefix(nl + 1);
    }
    lines.resize(4);
    const std::string_view body = input;

    alipay::APURLResponse response;
    response.headers.emplace_back("Content-Type", lines[0]);
    auto mime = response.mimeType();
    auto charset = response.textEncodingName();
    (void)alipay::APHTTPRequestOperation::declaresTextType(lines[0]);
    if (charset && charset->size() < 64) (void)platform::decodeText(body, *charset);
    // A media type is never empty and never carries its parameters.
    if (mime && (mime->empty() || mime->find(';') != std::string::npos)) __builtin_trap();

    alipay::APURLRequest request;
    request.url = lines[3];
    request.setValue(lines[1], "Accept");
    (void)alipay::APJSONRequestOperation::canProcessRequest(request);
    (void)alipay::APHTTPRequestOperation::canProcessRequest(alipay::APHTTPRequestOperation::httpClass(), request);
    (void)request.path();

    (void)alipay::contentRangeStart(lines[2]);
    return 0;
}

}  // namespace fuzz_alipay_http_headers
