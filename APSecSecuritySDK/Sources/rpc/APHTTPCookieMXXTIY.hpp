#pragma once
// A cookie of the RPC transport's own store: a dictionary of attribute name
// to value, read through fixed, case-sensitive keys ("Name", "Value",
// "Domain", "Path"). It has no expiry.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace apsec {

class APHTTPCookieMXXTIY {
public:
    using Properties = std::map<std::string, std::string>;

    APHTTPCookieMXXTIY() = default;
    explicit APHTTPCookieMXXTIY(Properties properties) : properties_(std::move(properties)) {}
    static APHTTPCookieMXXTIY initWithProperties(Properties properties) {
        return APHTTPCookieMXXTIY(std::move(properties));
    }

    // The cookies of a header dictionary's "Set-Cookie" value (the name
    // matched without regard to case); nothing when it is absent or empty.
    // The URL is not used.
    static std::optional<std::vector<APHTTPCookieMXXTIY>> cookiesWithResponseHeaderFields(
        const std::map<std::string, std::string>& headers, const std::string& url);

    const Properties& properties() const { return properties_; }
    std::optional<std::string> name() const { return read("Name"); }
    std::optional<std::string> value() const { return read("Value"); }
    std::optional<std::string> domain() const { return read("Domain"); }
    std::optional<std::string> path() const { return read("Path"); }
    std::optional<double> expiresDate() const { return std::nullopt; }
    APHTTPCookieMXXTIY copy() const { return *this; }

    // Same name, and the same domain (both absent counts as the same).
    bool isEqual(const APHTTPCookieMXXTIY& other) const;
    // "name=value".
    std::string requestHeaderField() const;
    // Every property as "key=value;" in key order.
    std::string description() const;

private:
    std::optional<std::string> read(const char* key) const;
    Properties properties_;
};

}  // namespace apsec
