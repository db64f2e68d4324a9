#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "platform/Crypto.hpp"

#include <string.h>

namespace alipay {

namespace {

constexpr char kRandomAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr unsigned kAlphabetSize = 36;
// The largest multiple of 36 that fits a byte: bytes at or above it are
// drawn again, so every character is equally likely.
constexpr unsigned kAcceptBelow = 256 / kAlphabetSize * kAlphabetSize;

}  // namespace

std::optional<nlohmann::json> WXApiNSStringURLArgumentsAdditions::objectWithString(std::string_view text) {
    return apsec::ASSJsonWrapper::parseCapped(text);
}

std::string WXApiNSStringURLArgumentsAdditions::randomNumWithCount(std::size_t count) {
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        // A little more than needed, so a rejected byte rarely costs another draw.
        const std::size_t want = count - out.size();
        const auto bytes = platform::crypto::randomBytes(want + want / 8 + 1);
        if (bytes.empty()) return {};
        for (auto b : bytes) {
            if (b >= kAcceptBelow) continue;
            out.push_back(kRandomAlphabet[b % kAlphabetSize]);
            if (out.size() == count) break;
        }
        // The texts made here become request keys: leave no copy behind.
        explicit_bzero(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    }
    return out;
}

std::optional<nlohmann::json> WXApiNSStringURLArgumentsAdditions::parseOrder(const std::optional<std::string>& order) {
    if (!order) return std::nullopt;
    auto result = nlohmann::json::object();
    for (const auto& part : ordertext::splitAll(*order, "&")) {
        const auto pieces = ordertext::splitAll(part, "=");
        if (pieces.size() < 2) continue;
        std::string name(pieces[0]);
        std::string value;
        for (char c : pieces[1])
            if (c != '"') value.push_back(c);
        if (name.empty() || value.empty()) continue;
        result[name] = value;
    }
    return result;
}

}  // namespace alipay
