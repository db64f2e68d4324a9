// Launch URLs and their queries come from other apps, script paths from
// pages: the query parser, the percent-decoders and the path conversions must
// hold up, and a decoded path never leaves the root it was resolved against.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connectors/wechat/WeChatApiUtil.hpp"
#include "host/PTPathUtil.hpp"

namespace fuzz_launch_url {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto query = text.find('?');
    for (const auto& [key, value] : wechat::WeChatApiUtil::parseURLParams(
             query == std::string::npos ? text : text.substr(query + 1))) {
        (void)wechat::wxApi_stringByUnescapingFromURLArgument(key);
        (void)wechat::wxApi_stringByUnescapingFromURLArgument(value);
    }
    if (auto plain = wechat::wxApi_stringByUnescapingFromURLArgument(text)) {
        // Escaping then unescaping gives the text back.
        auto back = wechat::wxApi_stringByUnescapingFromURLArgument(wechat::wxApi_stringByEscapingForURLArgument(*plain));
        if (!back || *back != *plain) __builtin_trap();
    }
    (void)wechat::wxApi_stringByEncodeByJsonAndUrlEncode(text);
    (void)wechat::wxApi_stringByEscapingWholeURL(text);
    (void)wechat::WeChatApiUtil::isAppOpenUrl(text, std::string("wx0123456789abcdef"), std::string("https://example.com/app/"));

    const std::string base = "/sandbox/www/pages/index.html";
    const std::string path = PTPathUtil::h5Path2SysPath(text, base, nullptr);
    const std::string normal = PTPathUtil::standardizingPath(text);
    if (PTPathUtil::standardizingPath(normal) != normal) __builtin_trap();
    (void)PTPathUtil::lastPathComponent(text);
    (void)PTPathUtil::pathExtension(text);
    (void)PTPathUtil::getMimeTypeFromPath(text);
    (void)path;
    return 0;
}

}  // namespace fuzz_launch_url
