#pragma once
// What the seed writers share: the corpus folder, the failure count, and
// writing one seed file of a target's corpus.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace seedwriter {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline fs::path g_root;
inline int g_failures = 0;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A literal's bytes, NULs included.
template <std::size_t N>
std::string lit(const char (&text)[N]) {
    return std::string(text, N - 1);
}

inline void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    const auto dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
}
inline void put(const std::string& target, const std::string& name, const std::string& text) {
    put(target, name, bytesOf(text));
}
template <class T>
inline void put(const std::string& target, const std::string& name, const std::optional<T>& value) {
    if (!value) {
        std::fprintf(stderr, "%s/%s: the encoder gave nothing\n", target.c_str(), name.c_str());
        ++g_failures;
        return;
    }
    put(target, name, *value);
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes prefixed(std::uint8_t first, const Bytes& rest) { return Bytes{first} + rest; }

// A zip archive with every entry's modification time (local and central
// headers) set to 2020-01-01 00:00, so that an archive made from files
// carries no trace of when it was made; nullopt when `zip` does not read as
// an archive without a comment.
inline std::optional<Bytes> withFixedZipTimes(Bytes zip) {
    auto u16 = [&zip](std::size_t at) { return std::size_t(zip[at]) | std::size_t(zip[at + 1]) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto stamp = [&zip](std::size_t at) {
        const std::uint8_t fixed[4] = {0x00, 0x00, 0x21, 0x50};  // 00:00:00, 2020-01-01
        for (std::size_t i = 0; i < 4; ++i) zip[at + i] = fixed[i];
    };
    if (zip.size() < 22 || u32(zip.size() - 22) != 0x06054b50) return std::nullopt;
    const std::size_t count = u16(zip.size() - 12);
    std::size_t at = u32(zip.size() - 6);
    for (std::size_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || u32(at) != 0x02014b50) return std::nullopt;
        const std::size_t local = u32(at + 42);
        if (local + 30 > zip.size() || u32(local) != 0x04034b50) return std::nullopt;
        stamp(at + 12);
        stamp(local + 10);
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return zip;
}

// The 49-byte XML property list with a NUL inside a string.
inline std::string nulInsideString() {
    return lit("<?xml version=\"1.0\"?><plist><string>a\0b</string></plist>");
}

// `depth` opens, `inner`, `depth` closes.
inline std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner = "") {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

// The platform's corpora (property lists, keyed archives, cookies, response
// heads, zip archives).
void propertyLists();
void keyedArchives();
void cookies();
void httpHeaders();
void zipArchives();
// Images, sound and video.
void mediaFiles();
void videosToReencode();
void imagesToCompress();
void voiceFiles();
// The WeChat connector's corpora (models, message dictionaries, launch URLs,
// answers, escaped arguments and Base64, QR-code login replies).
void wechatModels();
void messageDictionaries();
void launchURLs();
void wechatAnswers();
void urlsAndBase64();
void wechatQrLogin();
// The risk component's corpora (its Base64 forms and records, RPC replies,
// cookies).
void riskCodecs();
void rpcReplies();
void rpcCookies();
// The plugins' corpora (page text, type encodings, storage an earlier
// version left, saved login state, WeChat's web API replies).
void xhrText();
void typeEncodings();
void legacyStore();
void loginStates();
void wxOauthReplies();
// The Alipay connector's corpora (gateway replies, wallet service replies,
// track texts, bridge URLs, intercepted pages and authorisation results).
void alipayGateway();
void walletServiceReplies();
void alipayTrackText();
void alipayBridge();
void alipayInterception();
void alipayWebPolicy();
void alipayTrackUpload();
void alipayURLReplies();
// The host's and the application's corpora (driver lines, those that reach
// the plugins, loopback server addresses, time-zone names, keychain stores).
void driverLines();
void driverPluginCalls();
void localServerPaths();
void timeZoneNames();
void keychainStores();
void credentialStates();
// What the host reads back from disk and from pages (frame addresses, URL
// cache records, the earlier JSON store, the package manifest).
void frameURLs();
void urlCacheRecords();
void jsonStores();
void packageManifests();

}  // namespace seedwriter
