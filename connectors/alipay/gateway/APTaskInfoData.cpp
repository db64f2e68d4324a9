/*
 * Draws a request key as text, copies it into the record only when it has the full length, and
 * wipes both that text and every record with explicit_bzero, which the compiler may not optimise
 * away.
 */
#include "connectors/alipay/gateway/APTaskInfoData.hpp"

#include <cstring>
#include <string.h>

#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"

namespace alipay {

APTaskInfoData APTaskInfoData::make() {
    APTaskInfoData info;
    std::string key = WXApiNSStringURLArgumentsAdditions::randomNumWithCount(kKeyLength);
    if (key.size() == kKeyLength) std::memcpy(info.bytes.data(), key.data(), kKeyLength);
    explicit_bzero(key.data(), key.size());
    return info;
}

APTaskInfoData::~APTaskInfoData() { explicit_bzero(bytes.data(), bytes.size()); }

}  // namespace alipay
