// Replies of WeChat's web API to the login client: the body decides between
// a reply object and an error (a body that is not JSON with our own text),
// then the token fields are read from a reply.
// Input: the reply body.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/commerce/login/PGWXAPI.hpp"

namespace fuzz_wx_oauth_reply {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<std::vector<std::uint8_t>> body;
    if (size > 0) body.emplace(data, data + size);
    const PGWXAPI::Outcome outcome = PGWXAPI::outcomeOfReply(body);
    // Exactly one of a reply object and an error.
    if (outcome.reply.has_value() == outcome.error.has_value()) __builtin_trap();
    // A body that is not JSON is told with our own text, never the parser's.
    if (outcome.error && outcome.error->domain == "NSCocoaErrorDomain" &&
        outcome.error->description != PGWXAPI::parseError().description)
        __builtin_trap();
    if (!outcome.reply) return 0;
    const nlohmann::json& reply = *outcome.reply;
    if (!reply.is_object() || reply.contains("errcode")) __builtin_trap();
    for (const char* key : {"access_token", "refresh_token", "openid"}) (void)PGWXAPI::textMember(reply, key);
    (void)PGWXAPI::hasAccessToken(reply);
    const std::int64_t expiresIn = PGWXAPI::expiresInOf(reply);
    if (expiresIn < 0 || expiresIn > std::numeric_limits<std::int32_t>::max()) __builtin_trap();
    (void)reply.dump();
    return 0;
}

}  // namespace fuzz_wx_oauth_reply
