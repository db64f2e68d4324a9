/*
 * Checks which texts are accepted as service addresses, as a bare base or as a whole URL, and how
 * the shared endpoint settings are read, replaced and reset.
 */
#include "platform/ServiceEndpoints.hpp"

#include <gtest/gtest.h>

namespace service_endpoints_tests {

namespace {

TEST(ServiceEndpoints, BaseURLsTakeHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
    // An accepted base comes back without its trailing slash. Among the refused ones,
    // 127.0.0.1.example only begins like a loopback address, so comparing prefixes would not do,
    // and port 70000 is above 65535.
    struct Case {
        const char* text;
        const char* base;  // nullptr: refused
    } cases[] = {
        {"https://gw.example", "https://gw.example"},
        {"https://gw.example:8443/", "https://gw.example:8443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost", "http://localhost"},
        {"http://[::1]:99", "http://[::1]:99"},
        {"http://gw.example", nullptr},
        {"http://127.0.0.1.example", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"https://", nullptr},
        {"https://gw.example/path", nullptr},
        {"https://gw.example:", nullptr},
        {"https://gw.example:70000", nullptr},
        {"https://g w.example", nullptr},
        {"https://[::2]", nullptr},
    };
    for (const auto& c : cases) {
        auto base = platform::serviceBaseURL(c.text);
        if (c.base) {
            ASSERT_TRUE(base) << c.text;
            EXPECT_EQ(*base, c.base) << c.text;
        } else {
            EXPECT_FALSE(base) << c.text;
        }
    }
}

TEST(ServiceEndpoints, WholeURLsMayCarryAPathButNoQuery) {
    // value_or turns a refusal into an empty string, so it shows up as a failed comparison.
    EXPECT_EQ(platform::serviceURL("http://127.0.0.1:5000/mgw.htm").value_or(""), "http://127.0.0.1:5000/mgw.htm");
    EXPECT_FALSE(platform::serviceURL("https://gw.example/mgw.htm?x=1"));
    EXPECT_FALSE(platform::serviceURL("http://gw.example/mgw.htm"));
}

TEST(ServiceEndpoints, DefaultsPointAtAClosedLoopbackPortAndResetRestoresThem) {
    // The settings are shared by the process, so the defaults can be checked only after a reset.
    platform::ServiceEndpointSettings::reset();
    auto e = platform::ServiceEndpointSettings::current();
    EXPECT_EQ(e.riskProductionHost, "127.0.0.1:9");
    EXPECT_EQ(e.cashierGateway, "https://127.0.0.1:9");
    // e is a copy; the change takes effect only through set().
    e.cashierGateway = "http://127.0.0.1:1234";
    platform::ServiceEndpointSettings::set(e);
    EXPECT_EQ(platform::ServiceEndpointSettings::current().cashierGateway, "http://127.0.0.1:1234");
    platform::ServiceEndpointSettings::reset();
    EXPECT_EQ(platform::ServiceEndpointSettings::current().cashierGateway, "https://127.0.0.1:9");
}

}  // namespace

}  // namespace service_endpoints_tests
