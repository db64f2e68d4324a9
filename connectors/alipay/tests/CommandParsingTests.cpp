/*
 * Feeds command texts and JSON replies to APayCommand and compares the command that comes back,
 * along with what is left in the persistent stores. A text is a list separated by semicolons,
 * which analyseJSCommand reduces to one JSON command or none, while processJSCommand handles a
 * single entry. A reply carries such a text under form, onload and name. Later steps in a test
 * read values that earlier steps stored, so their order matters.
 */
#include <gtest/gtest.h>

#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "connectors/alipay/gateway/APayCommand.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "platform/UserDefaults.hpp"

namespace command_parsing_tests {

namespace {

using alipay::APayCommand;
using nlohmann::json;

using AlipayCommandParsing = alipaytest::GatewayTest;

TEST_F(AlipayCommandParsing, CommandTextsBecomeOneRoutedCommand) {
    const std::string options = platform::crypto::base64Encode(alipaytest::bytesOf(R"({"bar":{"hide":true}})"));
    // Valid Base64 and valid JSON, but a list: it gets past decoding, where %%% fails, and must
    // still be dropped. The address and the title survive in both cases.
    const std::string arrayOptions = platform::crypto::base64Encode(alipaytest::bytesOf("[1]"));
    const std::string download = "https://apps.apple.com/cn/app/zhi-fu-bao-qian-bao-qiang/id333206289?mt=8";
    // Splitting at single quotes explains the part counts: n arguments give 2n + 1 parts, so
    // wappay has 3 or 5, and the refused case has 7. A confirm takes six arguments, or 13 parts;
    // the case with five arguments has 11 and gives nothing. An action that is no command, such as
    // noop, stays a plain text.
    const struct {
        const char* name;
        std::string text;
        // With no second argument, params is left out altogether; a null in its place would
        // compare as different.
        std::optional<json> command;
    } cases[] = {
        {"wappay with params", "js://wappay('https://w.example/p','a=1&b=2')",
         json{{"command", "wappay"}, {"url", "https://w.example/p"}, {"params", "a=1&b=2"}}},
        {"wappay without params", "js://wappay('https://w.example/p')",
         json{{"command", "wappay"}, {"url", "https://w.example/p"}}},
        {"wappay with seven parts", "js://wappay('u','p','q')", std::nullopt},
        {"confirm with parsed actions",
         "js://confirm('Pay?','Sure','OK','No','js://exit()','js://download(https://d.example/x)')",
         json{{"command", "confirm"},
              {"confirm_param",
               {{"title", "Pay?"},
                {"message", "Sure"},
                {"ok", "OK"},
                {"cancel", "No"},
                {"ok_action", {{"command", "exit"}}},
                {"cancel_action", {{"command", "download"}, {"url", "https://d.example/x"}}}}}}},
        {"confirm keeping an action text", "js://confirm('T','M','OK','No','noop','js://download')",
         json{{"command", "confirm"},
              {"confirm_param",
               {{"title", "T"},
                {"message", "M"},
                {"ok", "OK"},
                {"cancel", "No"},
                {"ok_action", "noop"},
                {"cancel_action", {{"command", "download"}, {"url", download}}}}}}},
        {"confirm with a missing part", "js://confirm('T','M','OK','No','a')", std::nullopt},
        {"exit alone", "js://exit()", std::nullopt},
        {"download alone", "js://download(https://d.example/x)", std::nullopt},
        {"openweb with the address", "loc:openweb('https://h.example/')",
         json{{"command", "h5pay"}, {"url", "https://h.example/"}}},
        {"openweb with a title", "loc:openweb('https://h.example/','Title')",
         json{{"command", "h5pay"}, {"url", "https://h.example/"}, {"params", {{"title", "Title"}}}}},
        {"openweb with options", "loc:openweb('https://h.example/','Title','" + options + "')",
         json{{"command", "h5pay"},
              {"url", "https://h.example/"},
              {"params", {{"title", "Title"}, {"ap_h5_options", {{"bar", {{"hide", true}}}}}}}}},
        {"openweb with bad Base64", "loc:openweb('https://h.example/','Title','%%%')",
         json{{"command", "h5pay"}, {"url", "https://h.example/"}, {"params", {{"title", "Title"}}}}},
        {"openweb with options that are no object", "loc:openweb('u','Title','" + arrayOptions + "')",
         json{{"command", "h5pay"}, {"url", "u"}, {"params", {{"title", "Title"}}}}},
        {"openweb without arguments", "loc:openweb", std::nullopt},
        {"the last routed command wins", "js://wappay('https://a/');loc:openweb('https://b/')",
         json{{"command", "h5pay"}, {"url", "https://b/"}}},
        {"a confirmation after a route wins", "js://wappay('https://a/');js://confirm('T','M','O','C','x','y')",
         json{{"command", "confirm"},
              {"confirm_param",
               {{"title", "T"}, {"message", "M"}, {"ok", "O"}, {"cancel", "C"}, {"ok_action", "x"}, {"cancel_action", "y"}}}}},
        {"skipped parts keep the answer", "js://wappay('https://a/');js://exit();;junk",
         json{{"command", "wappay"}, {"url", "https://a/"}}},
        {"another prefix", "js://other('x')", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(APayCommand::analyseJSCommand(c.text), c.command) << c.name;
    EXPECT_EQ(APayCommand::analyseJSCommand(std::nullopt), std::nullopt);
}

// An update takes effect while the list is read and leaves nothing to route, so an update followed
// by a wappay yields the wappay.
TEST_F(AlipayCommandParsing, ATidUpdateIsStoredAndNeverRouted) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto& keychain = alipay::APKKeychainBindings::sharedKeychainBindings();
    // Taken singly, the update is returned as parsed: the second argument becomes tid, the third
    // client_key, and the first does not appear.
    EXPECT_EQ(APayCommand::processJSCommand("js://update('x','T1','K1')"),
              (json{{"command", "update_tid"}, {"tid", "T1"}, {"client_key", "K1"}}));
    // The argument count must match exactly: four arguments make nine parts instead of seven.
    EXPECT_EQ(APayCommand::processJSCommand("js://update('x','T1','K1','z')"), std::nullopt);

    EXPECT_EQ(APayCommand::analyseJSCommand(std::string("js://update('x','T1','K1')")), std::nullopt);
    // The pair is split over two stores, the tid in the keychain and the client key in the user
    // defaults.
    EXPECT_EQ(keychain.objectForKey("tid"), "T1");
    EXPECT_EQ(defaults.stringForKey("clientKey"), "K1");

    // With an empty client key only the tid changes.
    EXPECT_EQ(APayCommand::analyseJSCommand(std::string("js://update('x','T2','');js://wappay('https://w/')")),
              (json{{"command", "wappay"}, {"url", "https://w/"}}));
    EXPECT_EQ(keychain.objectForKey("tid"), "T2");
    EXPECT_EQ(defaults.stringForKey("clientKey"), "K1");
}

// An end code is stored even when its reply holds no command. The 6001 stored near the start
// serves as the witness: each later step must leave it alone.
TEST_F(AlipayCommandParsing, ResultsGiveTheirOnloadCommandAndKeepTheEndCode) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    EXPECT_EQ(APayCommand::processDataWithJson(std::nullopt), std::nullopt);
    EXPECT_EQ(APayCommand::processDataWithJson(json{{"end_code", "6001"}}), std::nullopt);
    EXPECT_EQ(defaults.stringForKey(APayCommand::kEndCodeKey), "6001");

    const json routed = {{"end_code", ""}, {"form", {{"onload", {{"name", "js://wappay('https://w/')"}}}}}};
    EXPECT_EQ(APayCommand::processDataWithJson(routed), (json{{"command", "wappay"}, {"url", "https://w/"}}));
    EXPECT_EQ(defaults.stringForKey(APayCommand::kEndCodeKey), "6001");  // an empty code changes nothing

    // The path breaks at a different depth each time: form is a text, onload a number, name a
    // number. Then come an end code that is no text and a reply that is no object.
    for (const json& broken : {json{{"form", "x"}}, json{{"form", {{"onload", 1}}}}, json{{"form", {{"onload", {{"name", 5}}}}}},
                               json{{"end_code", 7}}, json::array()})
        EXPECT_EQ(APayCommand::processDataWithJson(broken), std::nullopt) << broken;
    // The number 7 was not stored, since an end code has to be a text.
    EXPECT_EQ(defaults.stringForKey(APayCommand::kEndCodeKey), "6001");

    // A second look at a reply (the loading view's) stores nothing: the code
    // may no longer be the current payment's.
    const json coded = {{"end_code", "9000"}, {"form", {{"onload", {{"name", "js://wappay('https://w/')"}}}}}};
    EXPECT_EQ(APayCommand::commandOf(coded), (json{{"command", "wappay"}, {"url", "https://w/"}}));
    // This call reads the same reply, so the check after it also covers that 9000 was not stored
    // here.
    EXPECT_FALSE(alipay::APayProcessor::shouldDismissLoading(coded));
    EXPECT_EQ(defaults.stringForKey(APayCommand::kEndCodeKey), "6001");
}

}  // namespace

}  // namespace command_parsing_tests
