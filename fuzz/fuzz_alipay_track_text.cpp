// Texts that reach the transaction logs from outside: the merchant's order
// string (read for the log header, its "biz_content" as JSON), any URL text
// an event records (token redaction), version texts from other apps, and
// stored log files read back at the next start. Input layout: one selector
// byte, then the text (for versions, the two texts split at the first "\n").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connectors/alipay/tracking/MQPTrackModel.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/KeyedUnarchiver.hpp"

namespace fuzz_alipay_track_text {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {
            const std::string info = alipay::MQPTrackModel::fetchOrderInfo(text);
            if (info.size() < 15 || info.front() != '(' || info.back() != ')') std::abort();
            break;
        }
        case 1: {
            // Redaction is stable: what it gives back has nothing left to hide.
            const std::string once = alipay::MQPTrackUtil::redactTokens(text);
            if (alipay::MQPTrackUtil::redactTokens(once) != once) std::abort();
            alipay::MQPTrackUtil::safeString(once);
            break;
        }
        case 2: {
            const auto cut = text.find('\n');
            const std::string a = text.substr(0, cut), b = cut == std::string::npos ? "" : text.substr(cut + 1);
            if (alipay::MMPTools::compareVersion(a, b) != -alipay::MMPTools::compareVersion(b, a)) std::abort();
            break;
        }
        case 3:
            alipay::MMPTools::urlDecode(text);
            alipay::MMPTools::colorWithHexStr(text);
            alipay::MMPTools::floatWithHexStr(text);
            break;
        default:
            if (auto coder = platform::KeyedUnarchiver::fromData(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                                 text.size())) {
                if (auto record = alipay::MQPTrackModel::decode(*coder)) record->description();
            }
            break;
    }
    return 0;
}

}  // namespace fuzz_alipay_track_text
