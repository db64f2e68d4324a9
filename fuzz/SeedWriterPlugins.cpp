// Seeds for the fuzz targets of the plugins: text the page's request object
// decodes, the storage files an earlier version left, type encodings of the
// reflection bridge, and the login plugins' saved state and web replies.
#include <map>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "fuzz/SeedWriter.hpp"
#include "host/QVAESExtensions.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/PropertyList.hpp"
#include "plugins/page/PGNStorage.hpp"

namespace seedwriter {

using nlohmann::json;

// ---- Page text and the reflection bridge ----

void xhrText() {
    const std::string t = "fuzz_xhr_decoder";
    // One-, two-, three- and four-byte UTF-8 sequences meet in one text: é takes C3 A9, the emoji
    // F0 9F 98 80. The outer prefix is 0 for the UTF-8 files and 1 for the GB18030 ones.
    put(t, "utf8.bin", prefixed(0, prefixed(3, bytesOf("caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80 end"))));
    put(t, "utf8-bom.bin", prefixed(0, prefixed(1, bytesOf("\xEF\xBB\xBFtext"))));
    // Each bad form differs: C3 lacks its continuation byte, ED A0 80 would be the surrogate
    // U+D800, F4 90 80 80 lies past U+10FFFF, FF cannot occur in UTF-8, and C0 AF is an overlong
    // slash.
    put(t, "utf8-invalid.bin", prefixed(0, prefixed(2, bytesOf("a\xC3(b\xED\xA0\x80\xF4\x90\x80\x80\xFF\xC0\xAF"))));
    // The text ends after three bytes of a four-byte sequence, so input runs out inside a
    // character.
    put(t, "utf8-cut.bin", prefixed(0, prefixed(5, bytesOf("ab\xF0\x9F\x98"))));
    // Two-byte and four-byte forms stand side by side; 95 32 82 36 maps to U+20000, outside the
    // basic plane.
    put(t, "gb18030.bin", prefixed(1, prefixed(1, bytesOf("\xC4\xE3\xBA\xC3 \x81\x30\x81\x30 \x95\x32\x82\x36 a"))));
    // FF cannot be the third byte of a four-byte form, and the final 81 is a lead byte with
    // nothing after it.
    put(t, "gb18030-invalid.bin", prefixed(1, prefixed(3, bytesOf("\x81\x30\xFF\x80\x81"))));
}

void typeEncodings() {
    const std::string t = "fuzz_type_encoding";
    // Digits in an encoding are frame offsets: q24@0:8d16 returns a 64-bit integer from a 24-byte
    // frame, with self at 0, the selector at 8 and a double at 16.
    const std::map<std::string, std::string> seeds = {
        {"method.txt", "v@:@"},
        {"numbers.txt", "q24@0:8d16"},
        {"struct.txt", "{CGRect={CGPoint=dd}{CGSize=dd}}"},
        {"block.txt", "@?<v@?@B>"},
        {"pointer.txt", "^{Node=i^{Node}}"},
        {"qualified.txt", "rn^vNoORV@"},
        {"unclosed.txt", "{A={B=i"},
        {"empty-name.txt", "{=}"},
        {"nested-block.txt", "@?<@?<v@?>@?:>"},
        {"deep.txt", nested("{S=", "}", 200, "i")},
    };
    for (const auto& [name, text] : seeds) put(t, name, text);
}

// ---- Storage files an earlier version left ----

void legacyStore() {
    const std::string t = "fuzz_legacy_store";
    // Asking the storage class for its key ties the encrypted files to the key it uses, with no
    // second copy to keep in step.
    const std::string key = PGNStorage::getAESKey();
    if (auto archive = platform::archiveStringDictionary({{"k1", "v1"}, {"k2", "\xE4\xBD\xA0"}}))
        put(t, "aes-string-dict.bin", qv_AESEncryptWithKey(*archive, key));
    if (auto archive = platform::KeyedArchiver::archivedData(json{{"k", "v"}, {"n", 1}, {"d", {{"x", 1}}}}))
        put(t, "aes-mixed.bin", qv_AESEncryptWithKey(*archive, key));
    put(t, "aes-nul-in-string.bin", qv_AESEncryptWithKey(bytesOf(nulInsideString()), key));
    put(t, "aes-not-archive.bin", qv_AESEncryptWithKey(bytesOf("plain text, not an archive"), key));
    put(t, "storage.xml", platform::writeXMLPropertyList(json{{"k1", "v1"}, {"num", 2}}));
    put(t, "nul-in-string.xml", nulInsideString());
    // 32 bytes make two whole AES blocks, so the length alone does not rule this out as
    // ciphertext.
    put(t, "bad-padding.bin", Bytes(32, 0x41));
}

// ---- Login: saved state and WeChat's web API replies ----

void loginStates() {
    const std::string t = "fuzz_login_state";
    const json wx = {{"code", "0a1B2c"}, {"openid", "o-user"}, {"access_token", "AT-1"}, {"refresh_token", "RT-1"},
                     {"userInfo", {{"openid", "o-user"}, {"nickname", "Ann"}, {"privilege", json::array()}}},
                     {"extra", "st"}, {"expires_in", 1765507200.5}};
    const json apple = {{"state", "s"}, {"user", "000123.abc.0420"}, {"email", "jane@example.com"},
                        {"authorizationCode", "c1"}, {"identityToken", "e.y.J"}, {"realUserStatus", 2},
                        {"fullName", {{"giveName", "Jane"}, {"givenName", "Jane"}, {"familyName", "Doe"}}},
                        {"scope", "full_name,email"}};
    const json odd = {{"access_token", 7}, {"expires_in", "soon"}, {"userInfo", "x"}, {"fullName", json::array()},
                      {"realUserStatus", 1.5}};
    // The third element is the encryption key. The mistyped state shares the weixin key, so the
    // two differ in content and not in how they are sealed.
    for (const auto& [name, dict, key] : {std::tuple{"weixin", wx, "tessbrindle"},
                                          std::tuple{"apple", apple, "quillmorna"},
                                          std::tuple{"mistyped", odd, "tessbrindle"}}) {
        const auto archive = platform::KeyedArchiver::archivedData(dict);
        // The plain archive is passed on as an optional; the encrypted twin dereferences it and so
        // needs the check.
        put(t, std::string(name) + ".archive", archive);
        if (archive) put(t, std::string(name) + ".file", qv_AESEncryptWithKey(*archive, key));
    }
    put(t, "array.archive", platform::KeyedArchiver::archivedData(json::array({"access_token", "AT"})));
}

void wxOauthReplies() {
    const std::string t = "fuzz_wx_oauth_reply";
    put(t, "token.json", R"({"access_token":"AT","expires_in":7200,"refresh_token":"RT","openid":"o","scope":"snsapi_userinfo"})");
    put(t, "numeric-text.json", R"({"access_token":"AT","expires_in":"7200","openid":7})");
    put(t, "profile.json", R"({"openid":"o","nickname":"Ann","sex":1,"privilege":["a"],"unionid":"u"})");
    put(t, "errcode.json", R"({"errcode":40029,"errmsg":"invalid code"})");
    put(t, "array.json", R"([{"openid":"o"}])");
    // 1e308 is still a finite double but far outside every 64-bit integer, which matters wherever
    // an expiry is converted or added to a time.
    put(t, "huge-expiry.json", R"({"access_token":"AT","expires_in":1e308})");
    // The nesting sits inside a member, so the top level is still an object.
    put(t, "deep.json", "{\"a\":" + nested("[", "]", 300) + "}");
    put(t, "token-not-text.json", R"({"access_token":123,"expires_in":7200,"openid":"o","refresh_token":"R"})");
    put(t, "not-json.txt", "<html>busy</html>");
}

}  // namespace seedwriter
