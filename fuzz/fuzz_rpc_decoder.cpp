// Gateway replies reach the risk component's RPC decoder as untrusted bytes:
// parsing must refuse what is not JSON (or nests too deep) without throwing,
// and decoding into any declared type may raise only the component's own
// exception, which the RPC layer turns into an error. Whatever decodes
// encodes back to JSON text that parses again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/rpc/DTJsonDecoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonEncoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"

namespace fuzz_rpc_decoder {

using namespace apsec;

namespace {

struct Entry : platform::Object {
    RpcValue name, when, children, byKey, next;
    long long count = 0;
    unsigned char flags = 0;
    bool on = false;
    double ratio = 0;
};

void registerModel() {
    RpcModelBuilder<Entry>("FuzzRpcEntry")
        .object("name", "@\"NSString\"", &Entry::name)
        .object("when", "@\"NSDate\"", &Entry::when)
        .object("children", "@\"NSArray\"", &Entry::children, "FuzzRpcEntry")
        .object("byKey", "@\"NSDictionary\"", &Entry::byKey, "DTLongMXXTIY")
        .object("next", "@\"FuzzRpcEntry\"", &Entry::next)
        .scalar("count", &Entry::count)
        .scalar("flags", &Entry::flags)
        .scalar("on", &Entry::on)
        .scalar("ratio", &Entry::ratio)
        .registerClass();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (registerModel(), true);
    (void)registered;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = parseJSONReply(text);
    if (!reply) return 0;
    // The envelope's result member when there is one, else the whole reply.
    const RpcValue result = (*reply)["result"].isNil() ? *reply : (*reply)["result"];

    static const struct {
        const char* type;
        const char* element;
    } kTypes[] = {{"@\"FuzzRpcEntry\"", ""}, {"B", ""},           {"@\"NSString\"", ""},
                  {"@\"NSDate\"", ""},       {"NSArray", "FuzzRpcEntry"}, {"NSDictionary", "DTByteMXXTIY"},
                  {"DTLongMXXTIY", ""},      {"@\"NoSuchClass\"", ""}};
    auto decoder = DTJsonDecoderMXXTIY::decoder();
    for (const auto& t : kTypes) {
        RpcValue decoded;
        try {
            decoded = decoder->decodeWithClassName(t.type, t.element, result);
        } catch (const RpcRaisedException&) {
            continue;
        }
        if (decoded.isNil() || decoded.isDate()) continue;
        const std::string json = DTJsonEncoderMXXTIY::encoder()->encodeObject(RpcValue::array({decoded}));
        if (nlohmann::json::parse(json, nullptr, false).is_discarded()) __builtin_trap();
    }
    return 0;
}

}  // namespace fuzz_rpc_decoder
