// A reply as the connector's HTTP operation receives it from the network:
// the head (status and headers), the body in pieces, and the end. The
// operation keeps the body, decodes its text with the charset the reply
// names, checks a byte range against what it holds, and writes itself into
// an archive that reads back. Input: a selector byte (bit 0: the request asks
// for a byte range; bit 1: two runs, the second continuing the first), then
// the status line's code, the header lines, an empty line and the body; NUL
// bytes in the body split it into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "connectors/alipay/http/APURLConnectionOperation.hpp"
#include "fuzz/AlipayFuzzSandbox.hpp"
#include "platform/KeyedUnarchiver.hpp"
#include "platform/MainLoop.hpp"

namespace fuzz_alipay_url_reply {

namespace {

// Plays connection events into the operation as the network queue would.
class PlayedOperation : public alipay::APURLConnectionOperation {
public:
    using APURLConnectionOperation::APURLConnectionOperation;
    void play(const platform::HttpResponse& head, const std::string& body) {
        connectionDidReceiveResponse(head);
        std::size_t start = 0;
        while (start <= body.size()) {
            const std::size_t end = std::min(body.find('\0', start), body.size());
            if (end > start) connectionDidReceiveData(reinterpret_cast<const std::uint8_t*>(body.data()) + start, end - start);
            start = end + 1;
        }
        connectionDidFinishLoading(head);
    }
};

platform::HttpResponse headOf(const std::string& text, std::string& body) {
    platform::HttpResponse head;
    std::size_t at = 0;
    auto nextLine = [&](std::string& line) {
        if (at >= text.size()) return false;
        const std::size_t nl = text.find('\n', at);
        line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    std::string line;
    if (nextLine(line)) head.statusCode = std::strtol(line.c_str(), nullptr, 10);
    while (nextLine(line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        head.headers.emplace_back(line.substr(0, colon), value);
    }
    head.effectiveURL = "https://gateway.example/reply";
    body = text.substr(std::min(at, text.size()));
    head.body.assign(body.begin(), body.end());
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    std::string body;
    const auto head = headOf(std::string(reinterpret_cast<const char*>(data + 1), size - 1), body);

    alipay::APURLRequest request;
    request.url = "https://gateway.example/reply";
    if (selector & 1) request.setValue("bytes=0-", "Range");
    auto op = std::make_shared<PlayedOperation>(request);
    // Nothing reaches the process's URL cache.
    op->setCacheResponseBlock([](const platform::CachedURLResponse&) { return std::nullopt; });
    op->setMaxResponseBytes(1 << 20);
    op->play(head, body);
    if (selector & 2) op->play(head, body);
    platform::MainLoop::shared().runUntilIdle();

    (void)op->responseStringEncoding();
    (void)op->responseString();
    (void)op->error();
    (void)op->description();
    // The archive reads back as an operation on the same request.
    if (const auto archive = op->archivedData()) {
        auto coder = platform::KeyedUnarchiver::fromData(archive->data(), archive->size());
        if (!coder) __builtin_trap();
        auto back = alipay::APURLConnectionOperation::initWithCoder(*coder);
        if (!back || back->request().url != request.url) __builtin_trap();
    }
    return 0;
}

}  // namespace fuzz_alipay_url_reply
