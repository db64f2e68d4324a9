#pragma once
// HTTP on libcurl: one request at a time per call, run on a background
// thread, with time-outs, redirects, TLS verification, cancellation and
// progress. Callbacks are delivered on the main queue (or inline on the
// worker when `deliverOnMain` is false).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;                                        // http or https only
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    double timeoutSeconds = 60;                             // whole request
    bool followRedirects = true;
    long maxRedirects = 10;
    bool verifyTLS = true;                                  // never turned off outside tests
    std::string caFile;                                     // extra trust anchor (tests)
    std::string username;                                   // basic authentication when set
    std::string password;
    // Most reply body bytes kept (after decoding); a longer reply ends as a
    // TooLarge failure. 0: no cap.
    std::size_t maxResponseBytes = 0;
    // Sends "Accept-Encoding: gzip, deflate" and hands over the body
    // inflated; the cap above counts the inflated bytes. Progress then counts
    // inflated bytes against the length on the wire.
    bool decodeContentEncoding = false;
};

struct HttpResponse {
    long statusCode = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::vector<std::uint8_t> body;
    std::string effectiveURL;
    // Empty on success; otherwise a short text, and `errorCode` says what failed.
    std::string error;
    enum class ErrorCode { None, InvalidRequest, Timeout, Cancelled, CouldNotConnect, TLS, Network, TooLarge } errorCode =
        ErrorCode::None;
    std::optional<std::string> header(const std::string& name) const;  // case-insensitive, first match
};

// One line of a response head as a server sent it (line end included or
// not): the status line ("HTTP/1.1 200 OK", its reason phrase kept), a header
// line ("Name: value", both trimmed), or anything else (the blank line that
// ends the head, or a line that is neither).
struct HttpHeadLine {
    enum class Kind { Other, Status, Header } kind = Kind::Other;
    std::string statusText;
    std::string name;
    std::string value;
};
HttpHeadLine parseHttpHeadLine(std::string_view line);

class HttpTask {
public:
    virtual ~HttpTask() = default;
    // Stops the transfer; no callback runs after cancel returns on the main thread.
    virtual void cancel() = 0;
    virtual bool cancelled() const = 0;
};

struct HttpCallbacks {
    // Status line and headers, once, before any body.
    std::function<void(const HttpResponse& head)> onResponse;
    // Each body chunk as it arrives.
    std::function<void(const std::uint8_t* data, std::size_t size)> onData;
    // Bytes received and expected (-1 when unknown).
    std::function<void(std::int64_t received, std::int64_t expected)> onProgress;
    // Always last, exactly once (not after cancel): the whole response, body included
    // unless `onData` consumed it.
    std::function<void(const HttpResponse& response)> onComplete;
    bool deliverOnMain = true;
};

class HttpClient {
public:
    static HttpClient& shared();
    // Checks the request (scheme, header names and values free of CR, LF and
    // NUL) and starts it. An invalid request completes with InvalidRequest.
    std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks);
    // Blocking form for background code (never from the main thread).
    HttpResponse perform(const HttpRequest& request);
};

}  // namespace platform
