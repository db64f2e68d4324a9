// Response heads come from any server a page talks to, request header lines
// from pages. Input: the first line is one request header ("Name: value"),
// the rest is sent back, byte for byte, as the whole response by a loopback
// server. The client checks the request line and parses the response's
// status and header lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/HttpClient.hpp"
#include "platform/tests/support/RawServer.hpp"

namespace fuzz_http_header {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qvtest::RawServer server;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Each line of the input read as a response head line on its own.
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = text.find('\n', at);
        const auto line = platform::parseHttpHeadLine(
            std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
        if (line.name.find_first_of("\r\n") != std::string::npos) __builtin_trap();
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const auto eol = text.find('\n');
    const std::string headerLine = text.substr(0, eol);
    const std::string reply = eol == std::string::npos ? std::string() : text.substr(eol + 1);

    platform::HttpRequest request;
    request.url = server.url("/fuzz");
    request.timeoutSeconds = 2;
    request.followRedirects = false;
    const auto colon = headerLine.find(':');
    if (colon != std::string::npos)
        request.headers.emplace_back(headerLine.substr(0, colon), headerLine.substr(colon + 1));

    server.answerOnce(reply);
    auto response = platform::HttpClient::shared().perform(request);
    if (response.errorCode == platform::HttpResponse::ErrorCode::InvalidRequest) {
        // A refused request never reached the server: connect once more,
        // without the header, so that the server's accept returns.
        platform::HttpRequest poke;
        poke.url = request.url;
        poke.timeoutSeconds = 2;
        (void)platform::HttpClient::shared().perform(poke);
    }
    server.waitUntilAnswered();
    for (const auto& [name, value] : response.headers) {
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
    }
    (void)response.header("content-type");
    return 0;
}

}  // namespace fuzz_http_header
