// The executable's --wechat-hosts setting.
#include <gtest/gtest.h>

#include "app/WeChatHostsOption.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"

namespace we_chat_hosts_option_tests {

// Gives applyWeChatHostsOption good and bad base URLs and checks the endpoint settings it leaves.
// A taken URL becomes the base of all three hosts; a refused one fills the error text and changes
// nothing. The settings are shared by the whole process, so they are reset before each case and
// after the last.
TEST(WeChatHostsOptionTest, TakesBaseURLsAndPlainHttpOnlyOnLoopback) {
    struct Case { const char* url; bool taken; };
    for (const auto& c : {Case{kClosedWeChatHosts, true}, Case{"http://localhost:8080/", true},
                          Case{"https://open.wechat.example", true}, Case{"http://wechat.example", false},
                          Case{"http://127.0.0.1.evil.example", false}, Case{"https://host/path", false},
                          Case{"ftp://127.0.0.1", false}, Case{"https://:443", false}}) {
        wechat::WeChatEndpointSettings::reset();
        std::string error;
        EXPECT_EQ(applyWeChatHostsOption(c.url, error), c.taken) << c.url;
        EXPECT_EQ(error.empty(), c.taken) << c.url;
        const auto now = wechat::WeChatEndpointSettings::current();
        if (c.taken) {
            std::string base = c.url;
            if (base.back() == '/') base.pop_back();
            EXPECT_EQ(now.openPlatform, base);
            EXPECT_EQ(now.longPoll, base);
            EXPECT_EQ(now.publicPlatform, base);
        } else {
            // After the reset, the default host must still stand.
            EXPECT_EQ(now.publicPlatform, wechat::WeChatEndpoints{}.publicPlatform) << c.url;
        }
    }
    wechat::WeChatEndpointSettings::reset();
}

}  // namespace we_chat_hosts_option_tests
