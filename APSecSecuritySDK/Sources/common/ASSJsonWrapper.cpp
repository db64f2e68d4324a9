/*
 * Converts between JSON values and text or bytes, refusing in both directions what is nested too
 * deeply. Writing checks the whole tree before serialising it; reading checks the raw text before
 * parsing it. The byte and string variants share one route each way, so their rules stay the same.
 */
#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"

#include <cmath>

#include "platform/NestingDepth.hpp"

namespace apsec {

using nlohmann::json;

namespace {

// Whether a value holds something JSON text cannot carry; walks without
// recursion and gives up past kMaxDepth.
bool writable(const json& value) {
    // Points into the caller's value, which must stay unchanged during the walk.
    struct Frame {
        const json* v;
        std::size_t depth;
    };
    std::vector<Frame> stack{{&value, 0}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.v->is_binary() || f.v->is_discarded()) return false;
        // dump() would quietly write NaN or infinity as null.
        if (f.v->is_number_float() && !std::isfinite(f.v->get<double>())) return false;
        if (f.v->is_structured()) {
            // The outermost container has depth 0, so 64 nested containers pass and the 65th is
            // refused.
            if (f.depth + 1 > ASSJsonWrapper::kMaxDepth) return false;
            for (const auto& child : *f.v) stack.push_back({&child, f.depth + 1});
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ASSJsonWrapper::convertToJsonDataWithDictionary(const json& value) {
    auto text = convertToJsonStringWithDictionary(value);
    if (!text) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::optional<std::string> ASSJsonWrapper::convertToJsonStringWithDictionary(const json& value) {
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    // Must precede dump(), which recurses by nesting level; this check bounds that recursion.
    if (!writable(value)) return std::nullopt;
    try {
        return value.dump();  // strict: text that is not UTF-8 throws
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<json> ASSJsonWrapper::convertoDictionaryWithJsonData(const std::optional<std::vector<std::uint8_t>>& data) {
    if (!data) return std::nullopt;
    auto value = parseCapped(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // parseCapped also accepts bare scalars, so the top level is checked here.
    if (!value || (!value->is_object() && !value->is_array())) return std::nullopt;
    return value;
}

std::optional<json> ASSJsonWrapper::parseCapped(std::string_view text) {
    if (platform::jsonTextNestsDeeperThan(text, kMaxDepth)) return std::nullopt;
    // With exceptions switched off, a syntax error comes back as a discarded value.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<json> ASSJsonWrapper::convertoDictionaryWithJsonString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return convertoDictionaryWithJsonData(std::vector<std::uint8_t>(text->begin(), text->end()));
}

}  // namespace apsec
