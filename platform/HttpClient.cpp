/*
 * Validates HTTP requests, hands them to a transfer and parses the lines of a response head. Both
 * entry points set up libcurl and validate before the transfer is made. start runs the transfer as
 * a detached task and passes it any validation message, while perform runs it on the calling
 * thread and returns an invalid request's error without making a transfer.
 */
#include "platform/HttpClient.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "platform/HttpClientTransfer.hpp"
#include "platform/MainLoop.hpp"

namespace platform {

namespace {

std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // base() of the reverse iterator points just past the last character kept. A string of only
    // blanks was already emptied by the line before.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// RFC 9110 token characters (methods and header names).
bool isToken(const std::string& s) {
    if (s.empty()) return false;
    static const std::string extra = "!#$%&'*+-.^_`|~";
    return std::all_of(s.begin(), s.end(), [](char c) {
        // isalnum is undefined for negative values, which a plain char can hold for bytes above
        // 127.
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || extra.find(c) != std::string::npos;
    });
}

// The explicit length 3 keeps the NUL in the search set; without it the string would end after
// "\r\n".
bool hasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

void globalInit() {
    // The flag makes the setup run once, and threads arriving meanwhile wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

}  // namespace

namespace httptransfer {

// Returns the reason for refusal, or an empty string when the request may be sent.
std::string validate(const HttpRequest& r) {
    if (!isToken(r.method)) return "invalid method";
    // Comes before the URL is passed as a C string, where a NUL would hide everything after it
    // from the parser.
    if (hasLineBreakOrNul(r.url)) return "invalid URL";
    CURLU* u = curl_url();
    if (!u) return "out of memory";
    std::string error;
    char* scheme = nullptr;
    char* host = nullptr;
    // With no flags libcurl guesses no scheme, so "example.com/x" is refused here as an invalid
    // URL.
    if (curl_url_set(u, CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK) {
        error = "invalid URL";
    } else if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme ||
               (!asciiEqualsIgnoringCase(scheme, "http") && !asciiEqualsIgnoringCase(scheme, "https"))) {
        error = "unsupported URL scheme";
    } else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        error = "URL has no host";
    }
    // curl_free accepts null, so every branch above can share this cleanup whichever parts it
    // fetched.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    if (!error.empty()) return error;
    for (const auto& [name, value] : r.headers) {
        // A line break or NUL would let a caller smuggle extra header lines.
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value)) return "header contains a line break or NUL";
        if (!isToken(name)) return "invalid header name";
    }
    if (hasLineBreakOrNul(r.username) || hasLineBreakOrNul(r.password)) return "invalid credentials";
    if (hasLineBreakOrNul(r.caFile)) return "invalid CA file";
    return {};
}

}  // namespace httptransfer

// A line that is neither a status line nor has a name before a colon, such as the blank line
// ending the head, comes back with the default kind.
HttpHeadLine parseHttpHeadLine(std::string_view raw) {
    HttpHeadLine out;
    std::string line(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A CR, LF or NUL inside a field is not valid HTTP; each becomes a space, so
    // that no caller ever holds a header that splits into two.
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (line.rfind("HTTP/", 0) == 0) {
        out.kind = HttpHeadLine::Kind::Status;
        // The status text follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found",
        // while "HTTP/2 200" has no second space and leaves it empty.
        auto first = line.find(' ');
        auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        if (second != std::string::npos) out.statusText = trim(line.substr(second + 1));
        return out;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return out;
    out.kind = HttpHeadLine::Kind::Header;
    out.name = trim(line.substr(0, colon));
    out.value = trim(line.substr(colon + 1));
    return out;
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    // With repeated headers the first one stored wins.
    for (const auto& [key, value] : headers) {
        if (asciiEqualsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// Zero stands for no port, and negative values are stored as zero too.
void HttpClient::setOwnServerBoundPort(int port) { httptransfer::ownServerBoundPort().store(port > 0 ? port : 0); }

int HttpClient::ownServerBoundPort() { return httptransfer::ownServerBoundPort().load(); }

HttpClient& HttpClient::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static HttpClient* client = [] {
        globalInit();
        return new HttpClient();
    }();
    return *client;
}

std::shared_ptr<HttpTask> HttpClient::start(HttpRequest request, HttpCallbacks callbacks) {
    globalInit();
    // Must come before the next line, which moves the request away.
    std::string invalid = httptransfer::validate(request);
    auto transfer = std::make_shared<httptransfer::Transfer>(std::move(request), std::move(callbacks));
    // A transfer lasts as long as the peer makes it: the main queue never waits for it.
    MainLoop::shared().runDetached([transfer, invalid] { transfer->run(invalid); });
    // The caller and the detached task share ownership, so dropping the returned task does not
    // destroy a running transfer.
    return transfer;
}

HttpResponse HttpClient::perform(const HttpRequest& request) {
    globalInit();
    std::string invalid = httptransfer::validate(request);
    if (!invalid.empty()) {
        HttpResponse response;
        response.error = invalid;
        response.errorCode = HttpResponse::ErrorCode::InvalidRequest;
        return response;
    }
    // The callbacks are empty: the caller gets the outcome from the return value alone.
    auto transfer = std::make_shared<httptransfer::Transfer>(request, HttpCallbacks{});
    return transfer->execute(false);
}

}  // namespace platform
