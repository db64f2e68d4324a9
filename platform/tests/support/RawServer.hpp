#pragma once
// A bare listening socket on 127.0.0.1 with a port of the system's choosing,
// for tests of peers that never answer or answer exactly the bytes given.
// Left alone it is silent: it never accepts, so connections complete into the
// listen backlog and never hear a byte. `answerOnce` accepts one connection,
// reads its head, sends `reply` as it is and closes; it may be called again
// once `waitUntilAnswered` has returned.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace qvtest {

class RawServer {
public:
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~RawServer() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR), ::close(fd_);
        waitUntilAnswered();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // 0 when nothing could be bound.
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void answerOnce(std::string reply) {
        waitUntilAnswered();
        serving_ = std::thread([this, reply = std::move(reply)] {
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
    // Blocks until the connection taken by `answerOnce` has been answered.
    void waitUntilAnswered() {
        if (serving_.joinable()) serving_.join();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread serving_;
};

}  // namespace qvtest
