#pragma once
// The query encoding of the wallet service calls and the redaction of the
// URLs they record. The bundle identifier, the whole-value URL encoding,
// digests, JSON text and the time stamp come from the connector's tools
// (MMPTools) and tracking utilities (MQPTrackUtil). Every operation is
// stateless and safe from any thread.
#include <string>

namespace alipay {

class AFServiceHelper {
public:
    // Percent-encoding of one name or value of a URL query: besides what
    // is never legal in a query, "&", "=", "+" and "#" are escaped so that
    // the text reads back as exactly one item.
    static std::string queryComponentEncode(const std::string& text);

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
