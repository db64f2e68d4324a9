// Seeds for the fuzz targets of the host and the application: driver lines
// of each kind, and those that reach the plugins (the demo package's
// scripts, and calls written here for the reflection bridge, native drawing,
// bitmaps, files, media options, payment orders, the connectors' entries and
// the device and user lines), loopback server addresses and time-zone names.
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/SeedWriter.hpp"
#include "platform/AppleSignIn.hpp"
#include "platform/Crypto.hpp"
#include "platform/Image.hpp"
#include "platform/Keychain.hpp"
#include "platform/Sandbox.hpp"

namespace seedwriter {

using nlohmann::json;

namespace {

// A braced list passed as args becomes a JSON array, as {"NSMutableArray"} becomes
// ["NSMutableArray"], unless every element is a pair starting with a string, which makes an
// object. The sync member is left out, not written as false, when the flag is off.
std::string callLine(const std::string& feature, const std::string& action, const json& args, bool sync = false) {
    json line{{"feature", feature}, {"action", action}, {"args", args}};
    if (sync) line["sync"] = true;
    return line.dump() + "\n";
}

}  // namespace

// Lines of each kind the driver reads, and lines it must refuse.
void driverLines() {
    const std::string t = "fuzz_driver_line";
    put(t, "calls.jsonl", json{{"feature", "Storage"}, {"action", "setItem"}, {"args", {"k", "v"}}, {"sync", true}}.dump() + "\n" +
                              json{{"feature", "UI"}, {"action", "alert"}, {"args", {"cb1", {{"title", "t"}, {"buttons", {"a", "b"}}}}}}.dump() + "\n" +
                              json{{"wait", 250}}.dump() + "\n# comment\n\n" +
                              json{{"event", "background"}}.dump() + "\n" +
                              json{{"event", "openURL"}, {"url", "app://x?code=1"}, {"options", {{"k", "v"}}}}.dump() + "\n");
    // The seven lines go from text that is no JSON, through an array where an object belongs, to
    // objects whose members are negative, wrongly typed or absent.
    put(t, "bad-lines.jsonl", std::string("not json\n[1,2]\n{\"wait\": -1}\n{\"wait\": \"soon\"}\n{\"event\": 3}\n"
                                          "{\"feature\": \"X\"}\n{\"feature\": 1, \"action\": []}\n"));
    // Each line starts with a complete JSON object and then goes on, so a parser that stops after
    // the first value would not notice the rest.
    put(t, "trailing.jsonl", std::string("{\"event\": \"background\"} trailing\n{\"event\": \"foreground\"}{}\n"));
    // A std::string built from a char pointer would end at the zero byte and lose the rest, hence
    // lit. The first line holds a real zero byte, the second an escape that becomes one only when
    // the JSON is parsed.
    put(t, "nul.jsonl", lit("{\"event\": \"background\"}\0garbage\n{\"feature\": \"A\\u0000B\", \"action\": \"x\"}\n"));
    put(t, "deep.jsonl", "{\"feature\": \"UI\", \"action\": \"x\", \"args\": [" + nested("[", "]", 1500) + "]}\n");
    // 9223372036854775808 is one more than a signed 64-bit integer can hold, and 1e308 overflows a
    // double as soon as it is doubled.
    put(t, "numbers.jsonl", std::string("{\"feature\": \"T\", \"action\": \"n\", \"args\": [1e308, -0.0, 9223372036854775808, \"12abc\", {\"url\": 5}]}\n"));
}

// Each script of the demo package (beside the corpus folder's repository),
// and calls into the plugins with the arguments pages give them.
void driverPluginCalls() {
    const std::string t = "fuzz_driver_line";
    // Climbs two levels from g_root: a root of /w/r/corpus leads to /w/demo/scripts.
    const fs::path scripts = g_root / ".." / ".." / "demo" / "scripts";
    std::error_code ec;
    // With the error_code overload, a folder that cannot be opened gives an end iterator, so the
    // body never runs and the test after the loop counts the failure. The handwritten seeds below
    // are still written then.
    for (const auto& entry : fs::directory_iterator(scripts, ec)) {
        if (entry.path().extension() != ".jsonl") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The prefix keeps a script called calls.jsonl, for instance, from sharing a name with a
        // seed that driverLines writes for the same target.
        put(t, "demo-" + entry.path().filename().string(),
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    if (ec) {
        std::fprintf(stderr, "%s: no demo scripts at %s\n", t.c_str(), scripts.c_str());
        ++g_failures;
    }

    // The order matters: native_1 is a handwritten handle for the object __newObject makes, and
    // __release comes last. Only one item is added, so index 7 is past the end.
    put(t, "reflection.jsonl",
        callLine("Invocation", "import", {"NSMutableArray"}, true) +
            callLine("Invocation", "__newObject", {"NSMutableArray"}, true) +
            callLine("Invocation", "__exec", {"native_1", "addObject:", {{{"type", "string"}, {"value", "x"}}}}, true) +
            callLine("Invocation", "__exec", {"native_1", "objectAtIndex:", {{{"type", "number"}, {"value", 7}}}}, true) +
            callLine("Invocation", "__exec",
                     {"native_1", "enumerateObjectsUsingBlock:", {{{"type", "@block(v@Q^B)"}, {"value", "each"}}}}, true) +
            callLine("Invocation", "__plusSetAttribute", {"native_1", "count", {{{"type", "CGRect"}, {"value", 1}}}}, true) +
            callLine("Invocation", "__release", {"native_1"}, true));
    // The position mixes a percentage, a number, a keyword and a negative height; the font has a
    // huge size and a two-digit colour, and the image path climbs out of _www.
    const json drawing = json::array(
        {{{"tag", "rect"}, {"id", "r"}, {"color", "rgba(10,20,30,0.5)"},
          {"position", {{"left", "10%"}, {"top", 2}, {"width", "auto"}, {"height", -5}}}},
         {{"tag", "font"}, {"id", "f"}, {"text", "T"}, {"textStyles", {{"size", "1e9px"}, {"color", "#12"}}}},
         {{"tag", "img"}, {"id", "i"}, {"src", "_www/../../etc/passwd"}}});
    // View comes first because the later calls refer to its v1. The closing wait gives the
    // animation, whose duration is -1, time to be handled before the script ends.
    put(t, "native-draw.jsonl",
        callLine("NativeObj", "View", {"v", "v1", {{"backgroundColor", "#GGHHII"}, {"width", 1e308}}, drawing}) +
            callLine("NativeObj", "drawRect", {"v1", {{"color", "#FFF"}}, {{"left", 0}, {"top", 0}}}) +
            callLine("NativeObj", "startAnimation", {{{"type", "fade-in"}, {"duration", -1}}, {{"viewId", "v1"}}, nullptr, "cbA"}) +
            "{\"wait\": 500}\n");
    const auto png = platform::image::encodePNG(platform::image::solid(2, 2, 0xFF0000FF));
    // If encoding fails the text stays empty, and bitmap.jsonl is still written with nothing after
    // the comma of its first data URL.
    const std::string png64 = png ? platform::crypto::base64Encode(*png) : std::string();
    // Both loads go to b1, the second with characters outside the base64 alphabet. Their callback
    // names differ, so the two outcomes can be told apart.
    put(t, "bitmap.jsonl",
        callLine("NativeObj", "Bitmap", {"b1", "bm"}) +
            callLine("NativeObj", "loadBase64Data", {"b1", "data:image/png;base64," + png64, "cbL"}) +
            callLine("NativeObj", "loadBase64Data", {"b1", "data:image/png;base64,!!!", "cbL2"}) +
            callLine("NativeObj", "save", {"b1", "_doc/b.jpg", {{"format", "jpg"}, {"quality", 500}}, "cbS"}));
    // compressImage takes its id first and its options second here; media.jsonl passes them the
    // other way round, so the seeds cover both orders.
    put(t, "files.jsonl",
        callLine("File", "requestFileSystem", {"fs1", {1}}) +
            callLine("File", "resolveLocalFileSystemURL", {"fs2", {"_doc/../../x"}}) +
            callLine("File", "getFileInfo", {"fs3", {{"filePath", "_doc/none"}, {"digestAlgorithm", "md5"}}}) +
            callLine("Zip", "compressImage", {"z1", {{"src", "_www/photo.jpg"}, {"dst", "_doc/p.jpg"}, {"quality", -3},
                                                      {"width", "50%"}, {"rotate", 45}}}));
    // The recorder is started and stopped under the same id, r1, with a wait between so that it
    // has time to run; the player p1 is likewise created before it is played.
    put(t, "media.jsonl",
        callLine("Audio", "RecorderExecMethod",
                 {"record", {"r1", "cbR", {{"format", "amr"}, {"filename", "_doc/../a.amr"}, {"samplerate", "7"}}}}) +
            "{\"wait\": 100}\n" + callLine("Audio", "RecorderExecMethod", {"stop", {"r1"}}) +
            callLine("Audio", "AudioExecMethod", {"CreatePlayer", {"p1", {{"src", "_doc/none.mp3"}, {"startTime", -1}}}}) +
            callLine("Audio", "AudioExecMethod", {"play", {"p1"}}) +
            callLine("Zip", "compressImage", {{{"src", "_www/photo.jpg"}, {"dst", "_doc/p.png"}, {"format", "png"},
                                               {"width", "auto"}, {"height", "200%"}, {"clip", {{"top", -1}}}}, "z2"}));
    // Each channel gets its order in another form: alipay a query string with an unclosed quote,
    // wxpay an object with wrongly typed fields, appleiap JSON that breaks off after one bracket.
    put(t, "orders.jsonl",
        callLine("Payment", "getChannels", {"p0"}) +
            callLine("Payment", "request", {"alipay", "app_id=1&biz_content=%7B&sign=\"", "p1"}) +
            callLine("Payment", "request", {"wxpay", {{"appid", 5}, {"partnerid", ""}, {"timestamp", "x"}}, "p2"}) +
            callLine("Payment", "request", {"appleiap", "[", "p3"}));

    // The connectors' entries as the application calls them, and the lines
    // that stand in for the user, the sensors and the device.
    auto lines = [](std::initializer_list<json> all) {
        // dump without an indent escapes line breaks inside strings, so each entry stays on one
        // line of the script.
        std::string text;
        for (const auto& l : all) text += l.dump() + "\n";
        return text;
    };
    // The peer is set up before the calls that may need its answer. The error codes test 32-bit
    // limits: -2147483648 just fits, -2147483649 is one too low, and 18446744073709551615 is the
    // largest unsigned 64-bit value.
    put(t, "wechat-entries.jsonl",
        lines({{{"peer", "wechat"}, {"installed", true}, {"universalLinks", true}},
               {{"wechat", "register"}},
               {{"wechat", "selfCheck"}},
               {{"wechat", "sendResp"}, {"class", "GetMessageFromWXResp"}, {"errCode", 0}, {"text", "hi"}},
               {{"wechat", "sendResp"}, {"class", "ShowMessageFromWXResp"}, {"errCode", -2147483649.0}},
               {{"wechat", "sendResp"}, {"class", "PayResp"}},
               {{"wechat", "openApp"}},
               {{"wechat", "qrLogin"}, {"appId", "wx1"}, {"nonceStr", "n"}, {"timeStamp", "1"}, {"scope", "snsapi_login"},
                {"signature", "s"}, {"schemeData", ""}, {"file", "_doc/../qr.png"}},
               {{"wait", 500}},
               {{"wechat", "qrLogin"}, {"stop", true}},
               {{"wechat", "qrLogin"}, {"appId", 5}},
               {{"peer", "wechat"}, {"errCode", 18446744073709551615u}},
               {{"peer", "wechat"}, {"errCode", -2147483648}}}));
    // Several URLs carry damaged escapes or cut-off JSON: %7B%22memo%22%3A%7B decodes to {"memo":{
    // with no closing braces, while %7B%7D is a complete empty object. The factor is tried as a
    // number and, after the wait, as text.
    put(t, "alipay-entries.jsonl",
        lines({{{"peer", "wallet"}, {"installed", true}, {"answers", true}, {"resultStatus", "9000"}},
               {{"alipay", "currentVersion"}},
               {{"alipay", "isLogined"}},
               {{"alipay", "fetchTradeToken"}},
               {{"alipay", "fetchSdkConfig"}},
               {{"alipay", "queryTidFactor"}, {"factor", 7}},
               {{"alipay", "auth_V2"}, {"info", "app_id=1&target_id=%&sign="}, {"scheme", "quorveldemo"}},
               {{"alipay", "auth"}, {"appID", "1"}, {"pid", "2088"}, {"redirectUri", "quorveldemo://"}},
               {{"alipay", "processAuth_V2Result"}, {"url", "quorveldemo://reply/?%7B%22memo%22%3A%7B"}},
               {{"alipay", "processAuthResult"}, {"url", "quorveldemo://reply?result=%ZZ"}},
               {{"alipay", "payInterceptorWithUrl"}, {"url", "https://shop.example/pay?token=%"}},
               {{"alipay", "fetchOrderInfoFromH5PayUrl"}, {"url", "https://shop.example/pay?&=&"}},
               {{"alipay", "callService"}, {"type", 18446744073709551615u}, {"params", {{"url", "x"}}}},
               {{"alipay", "handleResponseURL"}, {"url", "quorveldemo://reply?result=%7B%7D"}},
               {{"alipay", "handleOpenUniversalLink"},
                {"activity", {{"activityType", "com.example.handoff"}, {"webpageURL", "https://x/?a"}}}},
               {{"alipay", "callDeduct"}, {"signParams", "a=b"}, {"scheme", "quorveldemo"}},
               {{"wait", 1000}},
               {{"alipay", "queryTidFactor"}, {"factor", "1"}},
               {{"alipay", "fly"}},
               {{"peer", "wallet"}, {"resultStatus", 18446744073709551615u}},
               {{"peer", "wallet"}, {"resultStatus", -2147483648}}}));
    // The wallet is marked as not installed before the order is requested, and the webview lines
    // follow to act on the payment page. The wait gives that page time to appear, and the tap on
    // close comes last because the other steps need it open.
    put(t, "cashier.jsonl",
        lines({{{"peer", "wallet"}, {"installed", false}},
               {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"p0"}}},
               {{"feature", "Payment"}, {"action", "request"},
                {"args", {"alipay", "partner=\"1\"&out_trade_no=\"F1\"&total_fee=\"0.01\"", "p1"}}},
               {{"wait", 1400}},
               {{"webview", "check"}, {"status", 200}},
               {{"webview", "cashier"}, {"respond", 200}},
               {{"webview", "cashier"}, {"respond", -1}},
               {{"webview", "cashier"}, {"navigate", "https://shop.example/return?end_code=9000&result=%"}},
               {{"webview", "cashier"}, {"tap", "refresh"}},
               {{"webview", "cashier"}, {"fail", -1001}},
               {{"webview", "cashier"}, {"finish", true}},
               {{"webview", "cashier"}, {"tap", "close"}}}));
    // An MP3 recording left running while the clock moves and the script ends.
    put(t, "mp3-recording.jsonl",
        lines({{{"event", "microphone"}, {"permission", "granted"}, {"grant", true}},
               {{"feature", "Audio"}, {"action", "RecorderExecMethod"},
                {"args", {"record", {"r1", "cbR", {{"format", "mp3"}}}}}},
               {{"wait", 100}},
               {{"wait", 100}},
               {{"wait", 100}},
               {{"wait", 100}}}));
    // Values of unexpected types are mixed in: a window given as a number and as text, a near flag
    // of 1, a coordinate as text and a null appid.
    put(t, "window-device.jsonl",
        lines({{{"event", "motion"}, {"x", 1e308}, {"y", "1"}},
               {{"event", "proximity"}, {"near", 1}},
               {{"event", "backKey"}, {"window", 3}},
               {{"user", "pullToRefresh"}, {"window", "none"}},
               {{"webview", "window"}, {"id", "Quorvel"}, {"pixels", "grey"}},
               {{"webview", "window"}, {"id", 1}, {"pixels", "drawn"}},
               {{"device", {{"systemFiles", {"/", "", 5}}}}},
               {{"device", "jailbroken"}},
               {{"sharePanel", "app"}, {"appid", nullptr}},
               {{"sharePanel", "nothing"}},
               {{"user", "tap"}, {"title", "Cancel"}},
               {{"adBridge", "handleOpenUrl"}, {"url", "wx1://resp?extMsg=%00"}},
               {{"adBridge", "launch"}, {"type", 99}},
               {{"adBridge", "fly"}}}));
}

// Request paths (before the newline) and shortcut queries (after it) of the
// loopback server.
void localServerPaths() {
    const std::string t = "fuzz_local_server_paths";
    // The query decodes to {"appid":"A1","name":"Demo"}; the other encoded queries follow the same
    // pattern.
    put(t, "index.bin", "/index.html\n%7B%22appid%22%3A%22A1%22%2C%22name%22%3A%22Demo%22%7D");
    put(t, "sub.bin", "/sub/a b.txt\n%7B%22appid%22%3A%22A%22%2C%22icon%22%3A%22i.png%22%2C%22stream%22%3Atrue%7D");
    // One ".." undoes /sub and the second climbs above the root. The name decodes to <b>, which
    // shows whether markup is escaped where the name is put into a page.
    put(t, "dot-dot.bin", "/sub/../../secret.txt\n%7B%22name%22%3A%22%3Cb%3E%22%7D");
    // The decoded JSON contains \"'&, so the name is a double quote, an apostrophe and an
    // ampersand.
    put(t, "links.bin", "/out-link\n%7B%22name%22%3A%22%5C%22%27%26%22%7D");
    put(t, "up-link.bin", "/up-link/secret.txt\n%ZZ");
    put(t, "in-link.bin", "/in-link\n[1]");
    // The path holds a raw zero byte, while the query holds an encoded one that appears only after
    // decoding.
    put(t, "nul.bin", lit("/index.html\0x\n%00"));
    put(t, "folder.bin", "/sub/\n");
    // The query is left unencoded, and stream is a number where sub.bin has true.
    put(t, "stream-number.bin", "/mKsHotCut.html\n{\"stream\":2}");
}

// Zone names (before the newline) and a date (after it).
void timeZoneNames() {
    const std::string t = "fuzz_time_zone_names";
    // 1710054000 is the second at which New York's clocks jump from 2:00 to 3:00. 253402300799 and
    // -62135596800 are the last second of year 9999 and the first of year 1; -1e18, 1e300 and nan
    // lie beyond any calendar date.
    const std::map<std::string, std::string> seeds = {
        {"database.txt", "Asia/Shanghai\n1700000000"},
        {"dst.txt", "America/New_York\n1710054000"},
        {"utc.txt", "UTC\n-1e18"},
        {"gmt-offset.txt", "GMT+8\n0"},
        {"utc-minutes.txt", "UTC-05:30\n253402300799"},
        {"bare-offset.txt", "+0800\n-62135596800"},
        {"escape.txt", "../../../etc/passwd\n1"},
        {"absolute.txt", "/etc/localtime\n1"},
        {"posix.txt", "EST5EDT\n1e300"},
        {"empty.txt", "\nnan"},
    };
    for (const auto& [name, text] : seeds) put(t, name, text);
}

// Store files the keychain itself wrote, in a temporary sandbox.
void keychainStores() {
    const std::string t = "fuzz_keychain_store";
    using namespace platform;
    // This must come before the keychain is used, so that the items below go into a temporary
    // store and not the user's own.
    Sandbox::shared().useTemporaryRoot();
    // Reads the store file as it is at the moment of the call, so each use is a snapshot of the
    // changes made so far.
    auto stored = [&](const std::string& name) {
        std::ifstream in(Keychain::shared().storePath(), std::ios::binary);
        put(t, name, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    };
    // Makes the shared keychain take up the temporary store in place of what it held before the
    // root changed.
    Keychain::shared().reload();
    SecItemAdd({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "s1"}, {kSecAttrAccount, "a"},
                {kSecValueData, json::binary({0, 255, 7})}});
    stored("one-item.bin");
    // Unlike the first item, this one has no account, and its value is empty.
    SecItemAdd({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "s2"}, {kSecAttrAccessGroup, "g"},
                {kSecAttrLabel, "L"}, {kSecAttrGeneric, json::binary({9})}, {kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock},
                {kSecValueData, json::binary({})}});
    stored("two-items.bin");
    // The query names only the class, so it matches both items.
    SecItemDelete({{kSecClass, kSecClassGenericPassword}});
    stored("emptied.bin");
    // The root goes first and the reload second, so that the shared keychain does not keep the
    // state of a removed sandbox.
    Sandbox::shared().removeTemporaryRoot();
    Keychain::shared().reload();
    put(t, "not-a-store.bin", "{\"items\": 5}");
    // {"items": [[[... null]]]}, nested past what the store may hold.
    put(t, "nested-too-deep.bin", "\xa1\x65items" + std::string(100, '\x81') + "\xf6");
    // The same behind an array that counts more items than the file holds.
    put(t, "count-past-the-rest.bin", "\xa1\x65items\x9a\xff\xff\xff\xff" + std::string(100, '\x81') + "\xf6");
}

// The Apple ID credential states as the device writes them (in a temporary
// sandbox), and damaged ones made by hand.
void credentialStates() {
    const std::string t = "fuzz_credential_states";
    using namespace platform;
    using State = ASAuthorizationAppleIDProviderCredentialState;
    // The states set below are saved under the sandbox root, so the root has to be switched before
    // the first of them.
    Sandbox::shared().useTemporaryRoot();
    auto stored = [&](const std::string& name) {
        std::ifstream in(Sandbox::shared().privateStore() / "appleid-credential-states.json", std::ios::binary);
        put(t, name, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    };
    auto& system = AppleSignIn::shared();
    system.setCredentialState("u1", State::authorized);
    system.setCredentialState("u2", State::notFound);
    stored("two-users.json");
    // Two users are added and u1 is changed from authorized to revoked, so this snapshot has u0
    // and u1 revoked, u2 not found and u3 transferred. The authorized state appears only in
    // two-users.json.
    system.setCredentialState("u0", State::revoked);
    system.setCredentialState("u3", State::transferred);
    system.setCredentialState("u1", State::revoked);
    stored("every-state.json");
    Sandbox::shared().removeTemporaryRoot();
    // A number too high, a state given by name and a negative number.
    put(t, "out-of-range.json", R"({"u1":9,"u2":"revoked","u3":-1})");
    put(t, "not-an-object.json", "[1,");
    // The brackets balance, so this is well-formed JSON and only its depth of 100 arrays sets it
    // apart.
    put(t, "nested-too-deep.json", R"({"u1":1,"x":)" + std::string(100, '[') + std::string(100, ']') + "}");
}

}  // namespace seedwriter
