// Gateway reply bytes reach the risk component's RPC call as untrusted input:
// the envelope reader must turn any of them into a result or an error value
// of the RPC error domain, never throw, and the result decoder may raise only
// the component's own exception (the call turns it into error code 3).
//
// Input: one control byte (status and charset choice, declared result type),
// then the reply body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/rpc/DTJsonDecoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcOperationMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcRaisedException.hpp"

namespace fuzz_rpc_envelope {

using namespace apsec;

namespace {

// A finished exchange whose reply is set directly.
class ReplayedReply : public DTRpcBaseOperationMXXTIY {
public:
    ReplayedReply(long status, const char* contentType, std::vector<std::uint8_t> body) {
        HTTPURLResponse head;
        head.url = "https://gateway.invalid/";
        head.statusCode = status;
        head.headers.emplace_back("Content-Type", contentType);
        setResponse(std::move(head));
        setResponseData(std::move(body));
    }
};

const char* const kReturnTypes[] = {"@\"NSString\"", "B", "@\"NSDictionary\"", "@\"NSArray\"",
                                    "@\"NSNumber\"", "@\"NSDate\"", "@\"DTLongMXXTIY\"", "q"};
const char* const kContentTypes[] = {"application/json", "application/json; charset=UTF-8",
                                     "text/plain; charset=GBK", "text/plain; charset=x-unknown"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    const long status = (control & 0x80) ? 304 : (control & 0x40) ? 500 : 200;
    const char* contentType = kContentTypes[(control >> 4) & 3];
    const char* returnType = kReturnTypes[control & 7];
    const char* elementClass = (control & 8) ? "NSString" : "";

    auto op = std::make_shared<ReplayedReply>(status, contentType, std::vector<std::uint8_t>(data + 1, data + size));
    const RpcValue result = op->resultJSON();
    const RpcValue envelope = op->responseJSON();
    const auto error = op->rpcError();
    if (error && error->domain != DTRpcError::kDomain) std::abort();
    // A result is only ever read from an object envelope, and never with an error.
    if (result && (!envelope.isDictionary() || error)) std::abort();
    if (status != 200 && (!error || error->code != 0)) std::abort();
    if (result) {
        try {
            (void)DTJsonDecoderMXXTIY::decoder()->decodeWithClassName(returnType, elementClass, result);
        } catch (const RpcRaisedException&) {
            // Becomes error code 3 in the call.
        }
    }
    return 0;
}

}  // namespace fuzz_rpc_envelope
