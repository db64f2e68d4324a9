#include "platform/FileURL.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/AsciiText.hpp"

namespace platform::fileurl {

bool isValidUTF8(std::string_view b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            if (c < 0xC2) return false;
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(n) >= b.size()) return false;
        for (int k = 1; k <= n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

std::optional<std::string> percentDecodeUTF8(std::string_view text) {
    auto out = platform::percentDecode(std::string(text));
    if (!out || !isValidUTF8(*out)) return std::nullopt;
    return out;
}

std::string pathOfURL(std::string_view url) {
    std::string_view rest = url;
    const auto scheme = rest.find("://");
    const auto firstSlash = rest.find('/');
    if (scheme != std::string_view::npos && (firstSlash == std::string_view::npos || scheme < firstSlash)) {
        rest = rest.substr(scheme + 3);
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    const auto cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    return std::string(rest);
}

std::string filePathOfFileURL(std::string_view url) {
    if (url.substr(0, 7) != "file://") return std::string(url);
    const std::string_view rest = url.substr(7);
    auto decoded = percentDecodeUTF8(rest);
    return decoded ? *decoded : std::string(rest);
}

std::string documentNameFromURL(std::string_view url) {
    std::string_view last = url;
    if (const auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    auto decoded = percentDecodeUTF8(last);
    std::string name = decoded ? *decoded : std::string(last);
    if (const auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name == "." || name == "..") name.clear();
    return name;
}

}  // namespace platform::fileurl
