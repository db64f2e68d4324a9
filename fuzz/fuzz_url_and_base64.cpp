// URLs and Base64 text arrive from other apps (launch URLs, pasteboard
// payloads): the query parser and the strict Base64 decoder must hold up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connectors/wechat/WeChatApiUtil.hpp"
#include "platform/Crypto.hpp"

namespace fuzz_url_and_base64 {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)wechat::WeChatApiUtil::parseURLParams(text);
    if (auto bytes = platform::crypto::base64Decode(text)) {
        // Strict decoding has one text per byte string.
        if (platform::crypto::base64Encode(*bytes) != text) __builtin_trap();
    }
    (void)platform::crypto::base64Decode(text, true);
    return 0;
}

}  // namespace fuzz_url_and_base64
