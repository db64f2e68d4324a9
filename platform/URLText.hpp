#pragma once
// Reading URL texts: the parts of a URL as the system reads them, and the
// fields of a query. Untrusted input is fine; every function is total.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Parts of a URL text as the system reads them; empty when absent.
struct URLParts {
    std::string scheme;  // lower-cased (as written from parseURLPartsAsWritten)
    std::string host;    // lower-cased likewise, without user info and port; an IPv6 host keeps its brackets
    std::string port;    // the text after the host's ":", as written
    std::string path;
    std::string query;   // the raw text after the first "?" up to any "#"
    bool hasQuery = false;  // a "?" stands before any "#" (the query may still be empty)
};
// Nothing when the text has no valid scheme.
std::optional<URLParts> parseURLParts(const std::string& url);
// The same parts with scheme and host in the case the text writes them.
std::optional<URLParts> parseURLPartsAsWritten(const std::string& url);

// The text after the first "?" up to the next "#", "" when there is no "?".
// The text is not read as a URL first, so a "?" inside a fragment still
// starts the query, unlike `parseURLParts`.
std::string rawQueryOf(std::string_view url);

// One "&"-separated field of a query, as written (nothing decoded): the name
// is the text up to the first "=", the value the rest; no value when the
// field has no "=".
struct QueryField {
    std::string name;
    std::optional<std::string> value;
};
// Every field of the query in order, empty ones included; none for "".
std::vector<QueryField> queryFields(std::string_view query);

}  // namespace platform
