#pragma once
// Small encoders shared by the wallet service calls and the reading of the
// wallet's replies. Every operation is stateless and safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace alipay {

class AFServiceHelper {
public:
    // The application's bundle identifier ("" when the bundle has none).
    static std::string packageName();

    // UTF-8 percent-encoding of every byte except ASCII letters, digits and
    // "-._~": the characters never legal in a URL and each of
    // "!*'();:@&=+$,/?%#[]" come out escaped.
    static std::string urlEncode(const std::string& text);

    // Percent-encoding of one name or value of a URL query: besides what
    // is never legal in a query, "&", "=", "+" and "#" are escaped so that
    // the text reads back as exactly one item.
    static std::string queryComponentEncode(const std::string& text);

    // The MD5 digest as 32 lower-case hexadecimal digits; none for absent or
    // empty input.
    static std::optional<std::string> MD5StringFromData(const std::optional<std::vector<std::uint8_t>>& data);
    static std::optional<std::string> MD5StringFromData(const std::string& text);

    // Compact JSON of a dictionary; none for anything else, or for text that
    // is not valid UTF-8.
    static std::optional<std::vector<std::uint8_t>> dataFromDict(const nlohmann::json& value);
    static std::optional<std::string> strFromDict(const nlohmann::json& value);

    // The connector's wall clock (the one the logs read) in whole
    // milliseconds since 1970, as decimal text.
    static std::string timestamp();
    static std::int64_t currentMilliseconds();

    // `url` with the values of app tokens and link tokens replaced by
    // kRedacted, for every place a URL text is recorded. It looks into the
    // Base64 JSON payload of "apmqpdispatch" URLs, into the nested service
    // URL ("mqpURL") with its location object ("mqpLoc"), and into nested
    // URLs carried as "scheme" query items. Text it cannot read stays as it
    // is, apart from query items named like a token.
    static std::string redactedURLText(const std::string& url);
    static constexpr const char* kRedacted = "***";
};

}  // namespace alipay
