// What the host gives the instant-app share panel: the form POST with a JSON
// reply, the query-value encoding, the share host setting and the
// installation identifier.
#include <httplib.h>

#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "host/QVHTTPRequestOperationManager.hpp"
#include "host/QVInstantAppHost.hpp"
#include "host/QVURLEncoding.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace share_request_tests {

using nlohmann::json;

namespace {

// Unreserved characters pass unchanged and everything else becomes upper-case percent escapes. A
// blank is %20, not a plus sign, and UTF-8 text is escaped byte by byte, so one three-byte
// character gives three escapes.
TEST(URLEncodedStringEx, EscapesReservedBlankAndUtf8ButNotUnreserved) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"aZ09-_.~", "aZ09-_.~"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"a b", "a%20b"},
        {"http://h/s/x?a=1&b=2", "http%3A%2F%2Fh%2Fs%2Fx%3Fa%3D1%26b%3D2"},
        {"\xE4\xBD\xA0", "%E4%BD%A0"},
    };
    for (const auto& c : cases) EXPECT_EQ(URLEncodedStringEx(c.in), c.out) << c.in;
}

// The json object keeps its keys sorted, so the body's order does not depend on how the fields
// were listed. Numbers and booleans are written as their JSON text, and parameters that are not an
// object give an empty body.
TEST(QVHTTPRequestOperationManager, FormBodyEncodesEveryFieldInKeyOrder) {
    EXPECT_EQ(QVHTTPRequestOperationManager::formBody(
                  json{{"wap", "http://h/a?b=c"}, {"appid", "A 1"}, {"n", 3}, {"t", true}}),
              "appid=A%201&n=3&t=true&wap=http%3A%2F%2Fh%2Fa%3Fb%3Dc");
    EXPECT_EQ(QVHTTPRequestOperationManager::formBody(json::array({"x"})), "");
}

// The main bundle is shared by the whole process, so the fixture keeps its info dictionary and
// puts it back after each test.
class InstantAppHostTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        saved = platform::Bundle::mainBundle().infoDictionary();
    }
    void TearDown() override {
        // Restored before the base class tears down, the reverse of the order in SetUp.
        platform::Bundle::mainBundle().setInfoDictionary(saved);
        PlatformTest::TearDown();
    }
    json saved;
};

// A usable setting is http or https with a host, an optional port and at most a closing slash,
// which is dropped. A path, a query, another scheme, an empty host, a missing scheme or a value
// that is not text gives the loopback address instead.
TEST_F(InstantAppHostTest, SettingKeepsItsSchemeAndFallsBackToLoopbackWhenMissingOrMalformed) {
    const struct {
        std::optional<json> setting;
        const char* host;
    } cases[] = {
        {std::nullopt, "http://127.0.0.1:9"},
        {json("https://share.example.com"), "https://share.example.com"},
        {json("https://share.example.com/"), "https://share.example.com"},
        {json("http://share.example.com:8080"), "http://share.example.com:8080"},
        {json("http://127.0.0.1:4000"), "http://127.0.0.1:4000"},
        {json("share.example.com"), "http://127.0.0.1:9"},
        {json("https://share.example.com/s/"), "http://127.0.0.1:9"},
        {json("https://share.example.com?x=1"), "http://127.0.0.1:9"},
        {json("ftp://share.example.com"), "http://127.0.0.1:9"},
        {json("http://"), "http://127.0.0.1:9"},
        {json(42), "http://127.0.0.1:9"},
    };
    for (const auto& c : cases) {
        // Each case starts from a new dictionary, so the setting of the case before cannot linger.
        // With nullopt the key is absent altogether, which is a different case from a value of the
        // wrong type.
        json info = {{"CFBundleIdentifier", "com.example.app"}};
        if (c.setting) info[host::kInstantAppShareHostKey] = *c.setting;
        platform::Bundle::mainBundle().setInfoDictionary(info);
        EXPECT_EQ(host::instantAppShareHost(), c.host) << (c.setting ? c.setting->dump() : "none");
    }
}

TEST_F(InstantAppHostTest, InstallationIdentifierIsTheVendorIdentifierAndNoneWhenEmpty) {
    // The device is shared too, so its whole profile is put back at the end. The checks between
    // use EXPECT, which carries on after a failure and so still reaches that last step.
    const auto before = platform::Device::currentDevice().profile();
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.identifierForVendor = "ID-1"; });
    EXPECT_EQ(PTDeviceInfo::uniqueAppInstanceIdentifier(), std::optional<std::string>("ID-1"));
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.identifierForVendor.clear(); });
    EXPECT_EQ(PTDeviceInfo::uniqueAppInstanceIdentifier(), std::nullopt);
    platform::Device::currentDevice().setProfile(before);
}

// Runs real form posts against a loopback server on a thread of its own. Each route gives one kind
// of reply, and post() turns the asynchronous callbacks into counts a test can compare.
class FormPostTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        server.Post("/json", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The handler runs off the main thread, while the test reads these members on it.
                // The inner block releases the lock before the reply is filled in.
                std::lock_guard lock(mutex);
                contentType = req.get_header_value("Content-Type");
                for (const auto& [k, v] : req.params) fields[k] = v;
            }
            res.set_content(R"({"surl":"http://s/1"})", "application/json");
        });
        server.Post("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("not json", "text/plain");
        });
        server.Post("/deep", [](const httplib::Request&, httplib::Response& res) {
            // The brackets balance, so this is well-formed JSON and only its 5000 levels of
            // nesting set it apart from an ordinary reply.
            res.set_content(std::string(5000, '[') + std::string(5000, ']'), "application/json");
        });
        server.Post("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            // The body is valid JSON, so the failure has to come from the status and not from the
            // decoding.
            res.set_content("{}", "application/json");
        });
        // The routes are registered before the server starts to listen.
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        // Pending callbacks are drained while the server still runs and the fixture's members
        // still exist.
        platform::MainLoop::shared().settle(10000);
        qvtest::stopLoopback(server, thread);
        PlatformTest::TearDown();
    }
    // Counts rather than flags, so a callback that runs twice, or both callbacks running, shows up
    // in the checks.
    struct Outcome {
        int successes = 0, failures = 0;
        json reply;
        PGError error;
    };
    Outcome post(const std::string& path, const json& params) {
        // Both callbacks share ownership, so one that arrives after the wait has given up still
        // writes to living memory.
        auto out = std::make_shared<Outcome>();
        QVHTTPRequestOperationManager::manager().POST(
            "http://127.0.0.1:" + std::to_string(port) + path, params,
            [out](const json& reply) {
                EXPECT_TRUE(platform::isMainThread());
                ++out->successes;
                out->reply = reply;
            },
            [out](const PGError& e) {
                EXPECT_TRUE(platform::isMainThread());
                ++out->failures;
                out->error = e;
            });
        // ASSERT cannot be used here, as it needs a function that returns void.
        EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
        return *out;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards contentType and fields, which the /json handler writes.
    std::mutex mutex;
    std::string contentType;
    std::map<std::string, std::string> fields;
};

TEST_F(FormPostTest, PostsTheFieldsAsAFormAndHandsOverTheDecodedReply) {
    // The address is escaped here and once more when the form body is built. The server undoes
    // only the outer layer, so the field arrives with the inner escapes still in place.
    auto out = post("/json", json{{"appid", "A"}, {"stream", "url=" + URLEncodedStringEx("http://h/?a=1&b")}});
    EXPECT_EQ(out.successes, 1);
    EXPECT_EQ(out.failures, 0);
    EXPECT_EQ(out.reply, (json{{"surl", "http://s/1"}}));
    std::lock_guard lock(mutex);
    // Searching backwards from position 0 makes this a prefix test, so a charset after the type is
    // accepted.
    EXPECT_EQ(contentType.rfind("application/x-www-form-urlencoded", 0), 0u) << contentType;
    EXPECT_EQ(fields["appid"], "A");
    EXPECT_EQ(fields["stream"], "url=http%3A%2F%2Fh%2F%3Fa%3D1%26b");
}

// The routes cover a reply that is not JSON, one nested too deeply, an error status and a path the
// server does not know. Each must give exactly one failure and no success.
TEST_F(FormPostTest, EveryKindOfFailureAnswersTheFailureOnce) {
    for (const char* path : {"/text", "/deep", "/fail", "/missing"}) {
        auto out = post(path, json::object());
        EXPECT_EQ(out.successes, 0) << path;
        EXPECT_EQ(out.failures, 1) << path;
    }
    // Nobody listens on port 9 of the loopback address.
    int failures = 0;
    // The success callback may be null when only the failure matters. The counter is a local
    // captured by reference, so the loop has to settle before the test returns.
    QVHTTPRequestOperationManager::manager().POST("http://127.0.0.1:9/sd/reg", json::object(), nullptr,
                                                  [&](const PGError&) { ++failures; });
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(failures, 1);
}

}  // namespace

}  // namespace share_request_tests
