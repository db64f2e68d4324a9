// Cashier gateway replies come from the network: lengths, ciphertext, gzip
// and JSON are all hostile. Input layout: byte 0 picks the zip type (its value
// mod 3) and, with its bit 7, a log request; the rest is the reply body,
// enciphered (where it is) under the fixed request key below. A result is
// always a dictionary, and it goes on through the command analysis as the
// gateway client would send it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "connectors/alipay/gateway/APTaskInfoData.hpp"
#include "connectors/alipay/gateway/APayCommand.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "fuzz/AlipayFuzzSandbox.hpp"

namespace fuzz_alipay_gateway_reply {

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    if (size == 0) return 0;
    alipay::APTaskInfoData info;
    std::memcpy(info.bytes.data(), "0123456789abcdefghijklmn", alipay::APTaskInfoData::kKeyLength);
    const std::int64_t zipType = data[0] % 3;
    const bool isLog = (data[0] & 0x80) != 0;
    const std::vector<std::uint8_t> body(data + 1, data + size);
    bool reported = false;
    auto result = alipay::APayFrame::processRepData(body, zipType, info, isLog,
                                                    [&](const std::string&, const std::string&) { reported = true; });
    if (isLog && reported) std::abort();
    if (result && !result->is_object()) std::abort();
    if (result) alipay::APayCommand::processDataWithJson(result);
    return 0;
}

}  // namespace fuzz_alipay_gateway_reply
