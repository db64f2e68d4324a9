/*
 * Cuts paths and file names out of URL texts by plain string search. pathOfURL leaves percent
 * escapes as they stand, while the other two decode them and fall back to the raw text when
 * decoding fails.
 */
#include "platform/FileURL.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/AsciiText.hpp"
#include "platform/Utf8.hpp"

namespace platform::fileurl {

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
    // Cutting again after decoding matters: "a%2Fb.txt" has become "a/b.txt" and must yield
    // "b.txt".
    if (const auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    // Tested last, because removing NUL bytes can itself produce "." or "..".
    if (name == "." || name == "..") name.clear();
    return name;
}

}  // namespace platform::fileurl
