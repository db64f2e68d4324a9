/*
 * Implements the value types and streams that HTTP operations pass around: header lookup, reading
 * of Content-Type and Content-Range, error building, and body sources and sinks in memory or on
 * disk. The concrete stream classes are private to this file and reached only through the static
 * factories of APInputStream and APOutputStream. Requests and responses share one case-insensitive
 * header search, on which the media type and charset readers build. Output streams guard their
 * state with a mutex of their own, so writes, truncation and position queries may come from
 * different threads. A file stream must be opened, or truncated, before it accepts writes.
 */
#include "connectors/alipay/http/APURLTypes.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "platform/AsciiText.hpp"
#include "platform/URLText.hpp"

namespace alipay {

namespace {

// Text made up of blanks alone gives "". Otherwise both ends are inclusive, hence the + 1: for "
// ab " b is 1 and e is 2, so two characters are kept.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The first match wins when a name occurs more than once; the value is returned as stored,
// untrimmed.
std::optional<std::string> headerIn(const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& name) {
    for (const auto& [k, v] : headers)
        if (platform::asciiEqualsIgnoringCase(k, name)) return v;
    return std::nullopt;
}

class MemoryInputStream : public APInputStream {
public:
    MemoryInputStream(std::vector<std::uint8_t> data, bool copyable) : data_(std::move(data)), copyable_(copyable) {}
    // Returns a copy and leaves data_ in place, so repeated reads give the whole body again.
    std::vector<std::uint8_t> readAll() override { return data_; }
    std::shared_ptr<APInputStream> copy() const override {
        if (!copyable_) return nullptr;
        // Passing true is right here, as this line is reached only when the stream is copyable;
        // copies can be copied in turn.
        return std::make_shared<MemoryInputStream>(data_, true);
    }

private:
    std::vector<std::uint8_t> data_;
    bool copyable_;
};

class MemoryOutputStream : public APOutputStream {
public:
    void open() override {}
    void close() override {}
    bool hasSpaceAvailable() override { return true; }
    std::int64_t write(const std::uint8_t* data, std::size_t size) override {
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), data, data + size);
        return static_cast<std::int64_t>(size);
    }
    bool truncate() override {
        std::lock_guard lock(mutex_);
        bytes_.clear();
        return true;
    }
    // Hands out a snapshot taken under the lock; later writes do not change it.
    std::optional<std::vector<std::uint8_t>> dataWrittenToMemory() const override {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
};

class FileOutputStream : public APOutputStream {
public:
    FileOutputStream(std::filesystem::path path, bool append) : path_(std::move(path)), append_(append) {}
    ~FileOutputStream() override { close(); }
    void open() override {
        std::lock_guard lock(mutex_);
        // A second open is a no-op, so it neither leaks the handle nor moves offset_.
        if (file_) return;
        file_ = std::fopen(path_.c_str(), append_ ? "ab" : "wb");
        // Once opened, later opens (a resumed transfer) keep what is there.
        append_ = true;
        // write adds to this starting position, so offset_ counts from the file's start and not
        // from this session's first byte.
        if (file_) offset_ = static_cast<std::uint64_t>(std::ftell(file_));
    }
    void close() override {
        std::lock_guard lock(mutex_);
        if (file_) std::fclose(file_);
        // Nulling the handle makes close repeatable, which the destructor relies on after an
        // explicit close.
        file_ = nullptr;
    }
    bool hasSpaceAvailable() override {
        std::lock_guard lock(mutex_);
        return file_ != nullptr;
    }
    std::int64_t write(const std::uint8_t* data, std::size_t size) override {
        std::lock_guard lock(mutex_);
        if (!file_) return -1;
        std::size_t n = std::fwrite(data, 1, size, file_);
        // Flushing each chunk brings a failure such as a full disk to light in this call and not
        // at close. offset_ moves only after both steps succeed.
        if (n != size || std::fflush(file_) != 0) return -1;
        offset_ += n;
        return static_cast<std::int64_t>(n);
    }
    bool truncate() override {
        std::lock_guard lock(mutex_);
        if (file_) std::fclose(file_);
        // Mode "wb" empties the file, and the stream is left open even if it was closed before. On
        // failure file_ is null and later writes return -1.
        file_ = std::fopen(path_.c_str(), "wb");
        offset_ = 0;
        return file_ != nullptr;
    }
    std::optional<std::uint64_t> fileOffset() const override {
        std::lock_guard lock(mutex_);
        // With no open handle the size on disk stands in for the position, which lets a caller
        // learn the resume point before opening. A file that cannot be measured, such as a missing
        // one, counts as 0.
        if (!file_) {
            std::error_code ec;
            auto size = std::filesystem::file_size(path_, ec);
            return ec ? std::optional<std::uint64_t>(0) : std::optional<std::uint64_t>(size);
        }
        return offset_;
    }

private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    bool append_;
    std::FILE* file_ = nullptr;
    std::uint64_t offset_ = 0;
};

}  // namespace

std::shared_ptr<APInputStream> APInputStream::withData(std::vector<std::uint8_t> data, bool copyable) {
    return std::make_shared<MemoryInputStream>(std::move(data), copyable);
}

std::shared_ptr<APOutputStream> APOutputStream::toMemory() { return std::make_shared<MemoryOutputStream>(); }

std::shared_ptr<APOutputStream> APOutputStream::toFile(std::filesystem::path path, bool append) {
    return std::make_shared<FileOutputStream>(std::move(path), append);
}

std::optional<std::string> APURLRequest::valueForHTTPHeaderField(const std::string& name) const {
    return headerIn(headers, name);
}

// A replaced header keeps its position and its original spelling: setting "accept" over "Accept"
// changes the value only.
void APURLRequest::setValue(const std::string& value, const std::string& name) {
    for (auto& [k, v] : headers) {
        if (platform::asciiEqualsIgnoringCase(k, name)) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

// Drops all matches, where setValue touches just the first.
void APURLRequest::removeHTTPHeaderField(const std::string& name) {
    std::erase_if(headers, [&](const auto& h) { return platform::asciiEqualsIgnoringCase(h.first, name); });
}

std::string APURLRequest::path() const {
    // Only an address with an authority ("scheme://") has a path here.
    const auto parts = platform::parseURLParts(url);
    // For "data:text" the scheme has 4 characters and ":te" follows it, so the result is "".
    return parts && url.compare(parts->scheme.size(), 3, "://") == 0 ? parts->path : std::string();
}

std::string APURLRequest::description() const { return "<APURLRequest: " + httpMethod + " " + url + ">"; }

std::optional<std::string> APURLResponse::valueForHTTPHeaderField(const std::string& name) const {
    return headerIn(headers, name);
}

std::optional<std::string> APURLResponse::mimeType() const {
    auto type = valueForHTTPHeaderField("Content-Type");
    if (!type) return std::nullopt;
    // Without a ';' find gives npos and substr takes the whole value. "Text/HTML; charset=UTF-8"
    // becomes "text/html"; a value that starts with ';' ends up empty and counts as none.
    std::string t = platform::asciiLower(trim(type->substr(0, type->find(';'))));
    if (t.empty()) return std::nullopt;
    return t;
}

// Walks the parameters after the first ';'. For text/html; charset="utf-8" pos is 9, the parameter
// splits at '=' and the result is utf-8. The name is matched without regard to case, while the
// value keeps its own.
std::optional<std::string> APURLResponse::textEncodingName() const {
    auto type = valueForHTTPHeaderField("Content-Type");
    if (!type) return std::nullopt;
    std::size_t pos = type->find(';');
    while (pos != std::string::npos) {
        std::size_t next = type->find(';', pos + 1);
        std::string param = trim(type->substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        auto eq = param.find('=');
        if (eq != std::string::npos && platform::asciiLower(trim(param.substr(0, eq))) == "charset") {
            std::string value = trim(param.substr(eq + 1));
            // The size check stops a lone quote mark from being taken as both the opening and the
            // closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (value.empty()) return std::nullopt;
            return value;
        }
        pos = next;
    }
    return std::nullopt;
}

std::string APURLResponse::description() const {
    if (!isHTTP) return "<APURLResponse: " + url + ">";
    return "<APHTTPURLResponse: " + url + " status " + std::to_string(statusCode) + ">";
}

APError makeURLError(URLErrorCode code, const std::string& description, const std::string& failingURL) {
    APError e;
    e.domain = kNSURLErrorDomain;
    e.code = static_cast<long>(code);
    e.localizedDescription = description;
    // With an empty address the key is left out, so its presence means there is a URL to show.
    if (!failingURL.empty()) e.userInfo[kNSURLErrorFailingURLErrorKey] = failingURL;
    return e;
}

// The first byte of a "Content-Range: bytes first-last/length" value.
std::optional<std::uint64_t> contentRangeStart(const std::string& value) {
    std::string v = value;
    auto b = v.find_first_not_of(" \t");
    // The unit must be lower case "bytes" followed by a space; other units give none.
    if (b == std::string::npos || v.compare(b, 6, "bytes ") != 0) return std::nullopt;
    std::size_t i = b + 6;
    while (i < v.size() && v[i] == ' ') ++i;
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
        // Guarantees that n * 10 + 9 still fits in 64 bits. The bound is slightly strict:
        // 18446744073709551610 and above are refused, although the last six values would fit.
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(v[i] - '0');
    }
    if (digits == 0 || i >= v.size() || v[i] != '-') return std::nullopt;
    return n;
}

}  // namespace alipay
