#include "platform/NestingDepth.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

bool jsonTextNestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (depth + 1 > limit) return true;
        for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

namespace {

// One open container: the items it still holds, or an indefinite length
// that a break byte ends.
struct CborFrame {
    std::uint64_t remaining = 0;
    bool indefinite = false;
};

}  // namespace

bool cborNestsDeeperThan(std::span<const std::uint8_t> bytes, std::size_t limit) {
    std::vector<CborFrame> open;
    std::size_t pos = 0;
    // An item ended: close every definite container it completes. False once
    // the outermost item is complete.
    auto itemEnded = [&open] {
        while (!open.empty()) {
            auto& top = open.back();
            if (top.indefinite || --top.remaining > 0) return true;
            open.pop_back();
        }
        return false;
    };
    while (pos < bytes.size()) {
        const std::uint8_t initial = bytes[pos++];
        const int major = initial >> 5;
        const int info = initial & 0x1f;
        if (initial == 0xff) {
            if (open.empty() || !open.back().indefinite) return false;
            open.pop_back();
            if (!itemEnded()) return false;
            continue;
        }
        std::uint64_t argument = 0;
        bool indefinite = false;
        if (info < 24) {
            argument = static_cast<std::uint64_t>(info);
        } else if (info <= 27) {
            const std::size_t width = std::size_t{1} << (info - 24);
            if (bytes.size() - pos < width) return false;
            for (std::size_t i = 0; i < width; ++i) argument = (argument << 8) | bytes[pos++];
        } else if (info == 31 && major >= 2 && major <= 5) {
            indefinite = true;
        } else {
            return false;
        }
        // Every item takes at least one byte: a string longer than the rest
        // is damage. A container counting more items than are left is damage
        // too, but a reader may still go into what follows it: it stays open
        // to the end, and what nests in it still counts.
        const std::uint64_t left = bytes.size() - pos;
        switch (major) {
        case 2:
        case 3:
            if (!indefinite) {
                if (argument > left) return false;
                pos += static_cast<std::size_t>(argument);
                if (!itemEnded()) return false;
                continue;
            }
            break;  // chunks follow until a break
        case 4:
        case 5:
            if (!indefinite) {
                if (argument > left) argument = left + 1;
                if (argument == 0) {
                    if (open.size() + 1 > limit) return true;  // an empty one is a level too
                    if (!itemEnded()) return false;
                    continue;
                }
                argument *= major == 5 ? 2 : 1;
            }
            break;
        case 6: argument = 1; break;  // a tag holds the one item after it
        default:
            if (!itemEnded()) return false;
            continue;
        }
        open.push_back({argument, indefinite});
        if (open.size() > limit) return true;
    }
    return false;
}

}  // namespace platform
