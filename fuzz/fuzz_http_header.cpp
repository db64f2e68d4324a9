// Response heads come from any server a page talks to, request header lines
// from pages. Input: the first line is one request header ("Name: value"),
// the rest is sent back, byte for byte, as the whole response by a loopback
// server. The client checks the request line and parses the response's
// status and header lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/HttpClient.hpp"

namespace {

// Accepts one connection, reads the request head, writes `reply`, closes.
class OneShotServer {
public:
    OneShotServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~OneShotServer() { ::close(fd_); }
    int port() const { return port_; }

    std::thread serve(std::string reply) {
        return std::thread([this, reply = std::move(reply)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const auto n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        });
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static OneShotServer server;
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
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/fuzz";
    request.timeoutSeconds = 2;
    request.followRedirects = false;
    const auto colon = headerLine.find(':');
    if (colon != std::string::npos)
        request.headers.emplace_back(headerLine.substr(0, colon), headerLine.substr(colon + 1));

    std::thread serving = server.serve(reply);
    auto response = platform::HttpClient::shared().perform(request);
    if (response.errorCode == platform::HttpResponse::ErrorCode::InvalidRequest) {
        // A refused request never reached the server: connect once more,
        // without the header, so that the server's accept returns.
        platform::HttpRequest poke;
        poke.url = request.url;
        poke.timeoutSeconds = 2;
        (void)platform::HttpClient::shared().perform(poke);
    }
    serving.join();
    for (const auto& [name, value] : response.headers) {
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
    }
    (void)response.header("content-type");
    return 0;
}
