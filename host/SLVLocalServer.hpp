#pragma once
// The host's HTTP server on the loopback interface: the home-screen shortcut
// page "/mKsHotCut.html" and the running application's www files, read-only.
// It listens on 127.0.0.1 only, on 13131 unless the host sets another port
// (0: any free one); a port already taken is logged and the server stays off.
// The engine's server publishes the port it listens on to the HTTP client,
// which sends the package's address of it (port 13131 of this machine) there,
// and refuses that address while the server is off.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/HttpClient.hpp"

class SLVLocalServer {
public:
    static constexpr int kDefaultPort = platform::HttpClient::kOwnServerPort;
    static constexpr const char* kShortcutPath = "/mKsHotCut.html";

    SLVLocalServer();
    ~SLVLocalServer();
    SLVLocalServer(const SLVLocalServer&) = delete;
    SLVLocalServer& operator=(const SLVLocalServer&) = delete;

    // The engine's server.
    static SLVLocalServer& shared();

    // Host settings: whether the engine's start starts the server (the
    // executable turns this on), and the port (0 picks a free one).
    void setStartsWithEngine(bool flag);
    bool startsWithEngine() const;
    void setPort(int port);
    int port() const;

    // Listens on 127.0.0.1 and serves the files under `wwwRoot` (may be
    // empty: then only the shortcut page). True when listening; a running
    // server keeps its folder and answers true.
    bool start(const std::filesystem::path& wwwRoot);
    // Called by the engine's start: starts only when the setting asks for it.
    void engineDidStart(const std::filesystem::path& wwwRoot);
    void stop();
    bool isRunning() const;
    // The port listened on, 0 when off.
    int boundPort() const;
    // The port of the host's own address (http://127.0.0.1:<port>): the one
    // listened on, else the set one (the default when that is 0, any).
    int addressPort() const;
    // Why the last start failed ("" when it did not).
    std::string lastError() const;

    // The shortcut page for the text of a request's query: the percent-escaped
    // JSON dictionary the navigator sends. nullopt when it is not one.
    static std::optional<std::string> shortcutPage(const std::string& escapedQuery);
    // The file under `root` that a request path names, or nullopt when the path
    // leaves the folder or names no regular file.
    static std::optional<std::filesystem::path> containedFile(const std::filesystem::path& root,
                                                              const std::string& requestPath);

private:
    bool isEngineServer() const;

    struct Impl;
    mutable std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
    bool startsWithEngine_ = false;
    int port_ = kDefaultPort;
    std::string lastError_;
};
