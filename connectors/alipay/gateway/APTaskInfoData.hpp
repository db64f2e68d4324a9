#pragma once
// One gateway request's request key: 24 characters of "0-9a-z" from the
// secure random source, followed by zero bytes (so the record also reads as
// a terminated text). Made once per request and passed by value to each step
// of it, from building the body to deciphering the reply; every copy wipes
// its bytes when it goes. The key is never logged.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace alipay {

struct APTaskInfoData {
    static constexpr std::size_t kKeyLength = 24;

    // A fresh key; all zero bytes (not valid) when the random source fails.
    static APTaskInfoData make();

    APTaskInfoData() = default;
    APTaskInfoData(const APTaskInfoData&) = default;
    APTaskInfoData& operator=(const APTaskInfoData&) = default;
    ~APTaskInfoData();

    bool valid() const { return bytes[0] != 0; }
    // The 24 key characters.
    std::string_view key() const { return {reinterpret_cast<const char*>(bytes.data()), kKeyLength}; }
    // The key as a 3DES key; the caller wipes it.
    std::vector<std::uint8_t> cipherKey() const { return {bytes.begin(), bytes.begin() + kKeyLength}; }

    std::array<std::uint8_t, 30> bytes{};
};

}  // namespace alipay
