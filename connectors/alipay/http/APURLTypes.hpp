#pragma once
// The request, response, error and stream types of the connector's HTTP
// operations (APURLConnectionOperation and its subclasses).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace alipay {

// Reads a request body. A stream that cannot be read again answers no copy.
class APInputStream {
public:
    virtual ~APInputStream() = default;
    // The whole body, from the start.
    virtual std::vector<std::uint8_t> readAll() = 0;
    // A fresh stream over the same body, or none.
    virtual std::shared_ptr<APInputStream> copy() const = 0;

    // A stream over bytes in memory; `copyable` false makes one that refuses copies.
    static std::shared_ptr<APInputStream> withData(std::vector<std::uint8_t> data, bool copyable = true);
};

// Where received bytes go. Writes are all or nothing for the caller: a
// result other than the chunk's length means the stream failed.
class APOutputStream {
public:
    virtual ~APOutputStream() = default;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool hasSpaceAvailable() = 0;
    // Bytes written, or -1 on an error.
    virtual std::int64_t write(const std::uint8_t* data, std::size_t size) = 0;
    // Drops everything written so far (a reply that starts over).
    virtual bool truncate() = 0;
    // The bytes held, for a stream that keeps them in memory.
    virtual std::optional<std::vector<std::uint8_t>> dataWrittenToMemory() const { return std::nullopt; }
    // The write position, for a stream over a file.
    virtual std::optional<std::uint64_t> fileOffset() const { return std::nullopt; }

    static std::shared_ptr<APOutputStream> toMemory();
    // Appends to the file when `append`, else starts it empty on open.
    static std::shared_ptr<APOutputStream> toFile(std::filesystem::path path, bool append);
};

// The mutable URL request an operation sends.
struct APURLRequest {
    std::string url;
    std::string httpMethod = "GET";
    // Header names compare without regard to case; a name is held once.
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    std::shared_ptr<APInputStream> bodyStream;  // read in place of `body` when set
    double timeoutInterval = 60;
    // An extra trust anchor (PEM file) beside the system's; tests set it for
    // their loopback TLS servers.
    std::string caFile;

    std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
    // Replaces a header of the same name, else appends it.
    void setValue(const std::string& value, const std::string& name);
    void removeHTTPHeaderField(const std::string& name);
    // The URL's path ("" when it has none), without query or fragment.
    std::string path() const;
    std::string description() const;
};

// A URL response as received (the head only). `isHTTP` is false for a
// response of another protocol, which has no status and no header fields.
struct APURLResponse {
    std::string url;
    bool isHTTP = true;
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t expectedContentLength = -1;

    std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
    // The media type of "Content-Type", lower case, without parameters.
    std::optional<std::string> mimeType() const;
    // The charset parameter of "Content-Type", unquoted.
    std::optional<std::string> textEncodingName() const;
    std::string description() const;
};

// An error: a domain, a code, a description and its user info texts; an
// HTTP acceptance error also carries the request and response it judged.
struct APError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    std::map<std::string, std::string> userInfo;
    std::optional<APURLRequest> failingRequest;
    std::optional<APURLResponse> failingResponse;
};

inline constexpr const char* kNSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kAPNetworkingErrorDomain = "APNetworkingErrorDomain";
inline constexpr const char* kNSURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr const char* kNSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr const char* kAPNetworkingOperationFailingURLRequestErrorKey = "APNetworkingOperationFailingURLRequestErrorKey";
inline constexpr const char* kAPNetworkingOperationFailingURLResponseErrorKey = "APNetworkingOperationFailingURLResponseErrorKey";

// URL error codes the operations report.
enum class URLErrorCode : long {
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    BadServerResponse = -1011,
    UserCancelledAuthentication = -1012,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    CannotWriteToFile = -3002,
};

APError makeURLError(URLErrorCode code, const std::string& description, const std::string& failingURL);

// The first byte of a "Content-Range: bytes first-last/length" value.
std::optional<std::uint64_t> contentRangeStart(const std::string& value);

}  // namespace alipay
