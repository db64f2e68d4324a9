#pragma once
// HTTP on libcurl: one request at a time per call, run on a background
// thread, with time-outs, redirects, TLS verification, cancellation and
// progress. Callbacks are delivered on the main queue, on a serial queue the
// caller names, or inline on the worker when `deliverOnMain` is false.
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
    // TooManyRedirects: the chain went past `maxRedirects`.
    enum class ErrorCode { None, InvalidRequest, Timeout, Cancelled, CouldNotConnect, TLS, Network, TooLarge, TooManyRedirects }
        errorCode = ErrorCode::None;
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

// The server's certificate chain as the TLS handshake saw it, with the
// outcome of its evaluation against the trust anchors (the system's and the
// request's `caFile`) and the request's host name.
struct ServerTrust {
    std::string host;
    // DER, leaf first: the verified chain up to its anchor when `trusted`,
    // else the chain as the server sent it.
    std::vector<std::vector<std::uint8_t>> certificates;
    // SubjectPublicKeyInfo DER of each certificate above, same order (empty
    // for a certificate whose key cannot be read).
    std::vector<std::vector<std::uint8_t>> publicKeys;
    bool trusted = false;
    std::string failure;  // why not trusted ("" when trusted)
};

// The SubjectPublicKeyInfo DER of a DER certificate; nothing when the bytes
// are not a certificate.
std::optional<std::vector<std::uint8_t>> certificatePublicKey(const std::vector<std::uint8_t>& der);

class SerialQueue;

class HttpTask {
public:
    virtual ~HttpTask() = default;
    // Stops the transfer; no callback runs after cancel returns on the thread
    // or queue the callbacks are delivered on.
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
    // Request body bytes sent so far: (sent now, sent in all, expected in
    // all; -1 when unknown). Called when the count grows.
    std::function<void(std::int64_t sent, std::int64_t totalSent, std::int64_t expected)> onUploadProgress;

    // The two hooks below answer synchronously: the transfer waits on its
    // worker while they run where the callbacks are delivered (a cancelled
    // transfer no longer asks and refuses).

    // Before each redirect is followed: the redirect response (head only) and
    // the request that would go next (the Location target; POST becomes GET
    // on 301, 302 and 303). Answer the request to send, changed or not, or
    // nothing to stop there: the redirect response then completes the
    // transfer with its own body. With this hook set, `followRedirects` is
    // ignored and `maxRedirects` still caps the chain.
    std::function<std::optional<HttpRequest>(const HttpResponse& redirect, HttpRequest next)> onRedirect;
    // During each TLS handshake, in place of the built-in verification: true
    // lets the connection proceed, false fails it (a TLS failure). The
    // request's `verifyTLS` only decides whether the anchors are loaded.
    std::function<bool(const ServerTrust& trust)> onServerTrust;

    bool deliverOnMain = true;
    // When set, every callback runs on this queue instead (`deliverOnMain`
    // is then ignored).
    std::shared_ptr<SerialQueue> deliveryQueue;
};

class HttpClient {
public:
    // The package's address of the host's own loopback server: port 13131
    // of this machine (http://127.0.0.1:13131, http://localhost:13131, or
    // any name or loopback address that reaches it). Every connection a
    // transfer opens there, on every hop of a redirect chain, goes to the
    // port this run's server listens on, or is refused (CouldNotConnect)
    // while it is off, so that no request to that address ever reaches
    // another process. Nor does one go through a proxy the environment
    // names (http_proxy, HTTPS_PROXY, ALL_PROXY): a proxy would take it to
    // its own machine's port. Every other request keeps the environment's
    // proxy and NO_PROXY; behind a proxy, each redirect hop is decided anew.
    static constexpr int kOwnServerPort = 13131;
    // The port this run's server listens on; 0 while it is off (the start).
    static void setOwnServerBoundPort(int port);
    static int ownServerBoundPort();

    static HttpClient& shared();
    // Checks the request (scheme, header names and values free of CR, LF and
    // NUL) and starts it. An invalid request completes with InvalidRequest.
    std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks);
    // Blocking form for background code (never from the main thread).
    HttpResponse perform(const HttpRequest& request);
};

}  // namespace platform
