// The executable's options for the vendor service addresses.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/ServiceEndpointOptions.hpp"
#include "platform/Crypto.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace service_endpoint_options_tests {

namespace {

// Applies option name and value pairs to the shared endpoint settings and reads them back through
// `current()`, then runs the executable itself to check exit codes and printed text. Because the
// settings outlive a single call, the tables reset them before each row and the fixture resets
// them after each test. A refused value is expected to leave the settings as they were.
class ServiceEndpointOptionsTest : public qvtest::PlatformTest {
protected:
    void TearDown() override {
        platform::ServiceEndpointSettings::reset();
        PlatformTest::TearDown();
    }
};

TEST_F(ServiceEndpointOptionsTest, RiskGatewayTakesWholeUrlsAndPlainHttpOnlyOnLoopback) {
    const struct {
        const char* value;
        const char* stored;  // nullptr: refused
    } rows[] = {
        {"http://127.0.0.1:8080/mgw.htm", "http://127.0.0.1:8080/mgw.htm"},
        {"http://localhost:7001", "http://localhost:7001"},
        {"https://risk.example/gw/mgw.htm", "https://risk.example/gw/mgw.htm"},
        {"http://risk.example/mgw.htm", nullptr},
        {"http://127.0.0.1.evil.example/mgw.htm", nullptr},
        {"https://risk.example/mgw.htm?x=1", nullptr},
        {"ftp://127.0.0.1/mgw.htm", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        // Without this reset a refused row would still see the URL stored by an accepted row
        // before it.
        platform::ServiceEndpointSettings::reset();
        std::string error;
        EXPECT_EQ(applyServiceEndpointOptions({{"--risk-gateway", row.value}}, error), row.stored != nullptr)
            << row.value;
        EXPECT_EQ(error.empty(), row.stored != nullptr) << row.value;
        EXPECT_EQ(platform::ServiceEndpointSettings::current().riskGatewayURL, row.stored ? row.stored : "")
            << row.value;
    }
}

TEST_F(ServiceEndpointOptionsTest, OneBadValueChangesNothing) {
    std::string error;
    // The first pair is acceptable alone, and the empty URL expected below shows that it was not
    // stored before the second was refused. Values must all be checked before any is applied.
    EXPECT_FALSE(applyServiceEndpointOptions(
        {{"--risk-gateway", "https://risk.example/mgw.htm"}, {"--risk-gateway", "http://risk.example/"}}, error));
    EXPECT_NE(error.find("--risk-gateway"), std::string::npos);
    EXPECT_EQ(platform::ServiceEndpointSettings::current().riskGatewayURL, "");

    EXPECT_FALSE(applyServiceEndpointOptions({{"--no-such-gateway", "https://x.example"}}, error));
    EXPECT_FALSE(isServiceEndpointOption("--no-such-gateway"));
    EXPECT_TRUE(isServiceEndpointOption("--risk-gateway"));
    EXPECT_NE(serviceEndpointOptionsUsage().find("--risk-gateway URL"), std::string::npos);
}

TEST_F(ServiceEndpointOptionsTest, CashierGatewaysTakeBaseUrlsAndTheKeyMustBeA1024BitKey) {
    // Takes the text between the PEM header line and the "-----END" marker, then decodes and
    // encodes it again, since the option expects the bare base64 key. A body that does not decode
    // becomes an empty key.
    const auto derBase64 = [](const std::string& pem) {
        const auto start = pem.find('\n') + 1;
        const auto body = platform::crypto::base64Decode(pem.substr(start, pem.find("-----END") - start), true);
        return platform::crypto::base64Encode(body.value_or(platform::crypto::Bytes{}));
    };
    const std::string key1024 = derBase64(platform::crypto::rsaGenerate(1024)->publicPEM);
    const std::string key2048 = derBase64(platform::crypto::rsaGenerate(2048)->publicPEM);
    using Field = std::string platform::ServiceEndpoints::*;
    // The member pointer lets one loop check four different settings. In the last row the key
    // loses its final four characters, a whole base64 group, so the text can still decode while
    // the key inside is incomplete.
    const struct {
        const char* option;
        std::string value;
        Field field;
        bool taken;
    } rows[] = {
        {"--cashier-gateway", "https://pay.example:8443", &platform::ServiceEndpoints::cashierGateway, true},
        {"--cashier-gateway", "http://127.0.0.1:7100/", &platform::ServiceEndpoints::cashierGateway, true},
        {"--cashier-gateway", "https://pay.example/mgw.htm", &platform::ServiceEndpoints::cashierGateway, false},
        {"--cashier-gateway", "http://pay.example", &platform::ServiceEndpoints::cashierGateway, false},
        {"--log-gateway", "https://log.example", &platform::ServiceEndpoints::logGateway, true},
        {"--log-gateway", "http://log.example", &platform::ServiceEndpoints::logGateway, false},
        {"--log-upload-gateway", "http://localhost:7101", &platform::ServiceEndpoints::logUploadGateway, true},
        {"--cashier-public-key", key1024, &platform::ServiceEndpoints::cashierPublicKey, true},
        {"--cashier-public-key", key2048, &platform::ServiceEndpoints::cashierPublicKey, false},
        {"--cashier-public-key", "not a key", &platform::ServiceEndpoints::cashierPublicKey, false},
        {"--cashier-public-key", key1024.substr(0, key1024.size() - 4), &platform::ServiceEndpoints::cashierPublicKey,
         false},
    };
    for (const auto& row : rows) {
        platform::ServiceEndpointSettings::reset();
        // Rows compare against the value after a reset instead of the text passed in, because a
        // default need not be empty and a stored value can differ from its input, as the trailing
        // slash case below shows.
        const std::string before = platform::ServiceEndpointSettings::current().*(row.field);
        std::string error;
        EXPECT_EQ(applyServiceEndpointOptions({{row.option, row.value}}, error), row.taken) << row.option << " " << row.value;
        const std::string after = platform::ServiceEndpointSettings::current().*(row.field);
        if (row.taken) { EXPECT_NE(after, before) << row.value; }
        else EXPECT_EQ(after, before) << row.value;
        // The trailing space makes the usage text match the whole option name, followed by its
        // argument.
        EXPECT_NE(serviceEndpointOptionsUsage().find(std::string(row.option) + " "), std::string::npos);
    }
    platform::ServiceEndpointSettings::reset();
    std::string error;
    ASSERT_TRUE(applyServiceEndpointOptions({{"--cashier-gateway", "http://127.0.0.1:7100/"}}, error));
    // A base URL is stored without its final slash.
    EXPECT_EQ(platform::ServiceEndpointSettings::current().cashierGateway, "http://127.0.0.1:7100");
}

TEST_F(ServiceEndpointOptionsTest, ExecutableRefusesAPlainHttpGatewayOffTheMachine) {
    const auto out = root / "out.txt";
    auto run = [&](const std::string& args) {
        // Both output streams go to one file, which each run overwrites, so `output()` shows the
        // latest run only and must be read before the next. The arguments are not quoted, so the
        // shell splits them into separate words.
        const std::string cmd = std::string("'") + QV_APP_EXE + "' " + args + " >'" + out.string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        // `std::system` returns a wait status, not the exit code, so the code has to be extracted.
        // A run ended by a signal gives -1, which matches none of the codes expected below.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    auto output = [&] {
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(run("--risk-gateway http://risk.example/mgw.htm"), 2);
    EXPECT_NE(output().find("--risk-gateway needs"), std::string::npos) << output();
    // An option with no value ends with the same exit code as a refused value.
    EXPECT_EQ(run("--risk-gateway"), 2);
    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(output().find("--risk-gateway URL"), std::string::npos);
}

}  // namespace

}  // namespace service_endpoint_options_tests
