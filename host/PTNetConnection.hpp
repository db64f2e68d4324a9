#pragma once
// The host's HTTP connection: one request at a time over the platform's HTTP
// client, reporting the response head, each body chunk, the end and failures
// to its delegate on the main thread. Only http and https are accepted;
// header names and values with CR, LF or NUL are refused; TLS certificates
// are always verified. Cookies of the shared store go out with the request
// and Set-Cookie answers go into it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"
#include "platform/HttpClient.hpp"

class PTNetConnection;

class PTNetConnectionDelegate {
public:
    virtual ~PTNetConnectionDelegate() = default;
    virtual void netConnectionDidReceiveResponse(PTNetConnection& connection, const platform::HttpResponse& head) = 0;
    virtual void netConnectionDidReceiveData(PTNetConnection& connection, const std::uint8_t* data,
                                             std::size_t size) = 0;
    virtual void netConnectionFinished(PTNetConnection& connection) = 0;
    virtual void netConnectionDidFailWithError(PTNetConnection& connection, const std::string& error) = 0;
};

class PTNetConnection : public PGObject {
public:
    PTNetConnection() = default;
    ~PTNetConnection() override;

    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string reqMethod = "GET";
    std::optional<std::string> reqUrl;
    std::optional<std::vector<std::uint8_t>> reqBody;
    nlohmann::json allHTTPHeaderFields;  // a dictionary of strings, or anything else for none
    bool eSslActive = true;
    double timeout = 120;  // seconds, the whole request
    std::weak_ptr<PTNetConnectionDelegate> delegate;

    // Starts the request (a running one is stopped first). A request that
    // cannot be made fails through the delegate, on the main thread.
    void start();
    // Stops the request; the delegate hears nothing more of it.
    void reset();
    bool running() const { return task_ != nullptr; }

    // Test handle: an extra trust anchor for TLS (a test server's certificate).
    static void setExtraCAFile(const std::string& path);

private:
    std::shared_ptr<platform::HttpTask> task_;
    std::uint64_t generation_ = 0;
};

// Escapes the characters a URL cannot hold (spaces, controls, non-ASCII),
// leaving existing escapes and the URL's delimiters alone.
std::string qv_URLEncode(const std::string& url);
