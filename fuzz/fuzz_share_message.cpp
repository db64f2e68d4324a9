// A page's share message is any JSON the page sends: reading it into a
// message, choosing the picture and thumb to send and building the WeChat
// request from it must hold up, and the message keeps its own rules (a known
// scene and interface, non-empty picture lists, a type).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PageDataDepth.hpp"
#include "plugins/commerce/share/PGShare.hpp"
#include "plugins/commerce/share/PGShareMessage.hpp"
#include "plugins/commerce/share/PGWXShare.hpp"
#include "plugins/commerce/share/WXEngine.hpp"

namespace fuzz_share_message {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Page data is depth-checked before the recursive parser sees it.
    if (host::jsonTextNestsDeeperThan(text)) return 0;
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;

    static const auto service = std::make_shared<PGShare>();
    const auto message = service->getMsgWithDict(value);
    if (!value.is_object()) {
        if (message) __builtin_trap();
        return 0;
    }
    if (!message) __builtin_trap();
    if (message->msgType.empty() && !value.contains("type")) __builtin_trap();
    if (message->scene < 0 || message->scene > 2) __builtin_trap();
    if (message->interface < 0 || message->interface > 2) __builtin_trap();
    if (message->pictures && (!message->pictures->is_array() || message->pictures->empty())) __builtin_trap();
    if (message->thumbs && (!message->thumbs->is_array() || message->thumbs->empty())) __builtin_trap();
    if (message->sendThumb && !message->sendPict) __builtin_trap();

    // Small picture and thumb bytes: within the limits, sent as they are.
    WXShareContent content;
    content.content = message->content;
    content.title = message->title;
    content.href = message->href;
    content.media = message->media;
    content.scene = PGWXShare::wxSceneOf(message->scene);
    content.miniProgram = message->miniProgram;
    content.type = message->msgType;
    if (message->sendPict) content.picture = std::vector<std::uint8_t>{0xff, 0xd8, 0xff, 0xd9};
    if (message->sendThumb) content.thumb = std::vector<std::uint8_t>{0xff, 0xd8, 0xff, 0xd9};
    if (!WXEngine::buildRequest(content)) __builtin_trap();
    return 0;
}

}  // namespace fuzz_share_message
