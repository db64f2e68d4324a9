#pragma once
// Fixture of the message codec tests: a fake image probe, the universal-link
// switch and the captured log.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace wechat::codectest {

// Captures log lines; installs itself as the log block.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        WXLogUtil::sharedInstance().configLogBlock([this](const std::string& l) { lines.push_back(l); }, 0);
    }
    ~LogCapture() { WXLogUtil::sharedInstance().removeLog(); }
    bool has(const std::string& l) const { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
};

class WeChatCodecTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Any bytes starting with "IMG" count as an image of 10x20.
        AppCommunicateData::setImageProbe([](const WXBytes& b) -> std::optional<WXSize> {
            if (b.size() >= 3 && b[0] == 'I' && b[1] == 'M' && b[2] == 'G') return WXSize{10, 20};
            return std::nullopt;
        });
        AppCommunicateData::setUniversalLinkSupport([this] { return ulSupport; });
    }
    void TearDown() override {
        AppCommunicateData::setMaxFileDataBytesForTesting(0);
        PlatformTest::TearDown();
    }
    bool ulSupport = true;
    LogCapture log;
};

inline WXData bytes(std::size_t n, std::uint8_t fill = 'x') { return makeData(WXBytes(n, fill)); }
inline std::string repeat(std::size_t n, const std::string& unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}
inline const WXValue& at(const AppCommunicateData& d, const std::string& key) { return d.propertList()->at(key); }

}  // namespace wechat::codectest
