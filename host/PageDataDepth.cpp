/*
 * Passes both depth checks straight on to the platform layer, so limits and counting follow the
 * platform functions.
 */
#include "host/PageDataDepth.hpp"

#include "platform/NestingDepth.hpp"

namespace host {

bool jsonTextNestsDeeperThan(std::string_view text, std::size_t limit) {
    return platform::jsonTextNestsDeeperThan(text, limit);
}

bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit) { return platform::nestsDeeperThan(value, limit); }

}  // namespace host
