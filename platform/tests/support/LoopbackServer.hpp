#pragma once
// Starts and stops a cpp-httplib server on 127.0.0.1 with a port of the
// system's choosing, for tests that talk HTTP.
#include <chrono>
#include <thread>

namespace qvtest {

// Binds, serves on `thread` and returns once the server accepts; returns the
// port, or 0 when nothing could be bound.
template <class Server>
int startLoopback(Server& server, std::thread& thread) {
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 0;
    thread = std::thread([&server] { server.listen_after_bind(); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

template <class Server>
void stopLoopback(Server& server, std::thread& thread) {
    server.stop();
    if (thread.joinable()) thread.join();
}

}  // namespace qvtest
