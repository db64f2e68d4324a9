// Seeds for the fuzz targets of what the host reads back from disk and from
// pages: frame addresses, URL cache records, the earlier JSON store and the
// package's manifest and feature list.
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/SeedWriter.hpp"
#include "platform/Sandbox.hpp"
#include "platform/URLCache.hpp"

namespace seedwriter {

using nlohmann::json;

namespace {

// Reads the whole file byte for byte, with no newline translation or skipped whitespace. A file
// that cannot be opened gives an empty string, not an error.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

void frameURLs() {
    const std::string t = "fuzz_frame_url";
    // Scheme and host are in mixed case, and user info, port, query and fragment are all present,
    // so each part has to be split off and normalised.
    put(t, "https.txt", std::string("HTTPS://User:pw@Example.COM:8443/a/b.html?x=1&y=2#top"));
    put(t, "loopback.txt", std::string("http://127.0.0.1:13131/www/index.html?v=3"));
    put(t, "shortcut.txt", std::string("http://localhost/__shortcut__?id=app&path=%2Findex.html"));
    put(t, "file.txt", std::string("file:///var/app/www/page%20one.html"));
    put(t, "ipv6.txt", std::string("http://[::1]:8080/p"));
    put(t, "bad-port.txt", std::string("http://h:80x/p"));
    // All digits, unlike the port above, but 123456 exceeds the largest port, 65535.
    put(t, "long-port.txt", std::string("http://h:123456/p"));
    put(t, "no-authority.txt", std::string("a://?q#f"));
    put(t, "relative.txt", std::string("sub/page.html?x"));
}

// Records of a cache for the fuzz target's URL, written by the cache itself,
// and damaged ones.
void urlCacheRecords() {
    const std::string t = "fuzz_url_cache";
    const std::string url = "https://fuzz.example/page?q=1";
    auto& sandbox = platform::Sandbox::shared();
    // The switch to a temporary root has to come before the first stored() call, which creates the
    // cache and then lists its directory under this same shared sandbox.
    sandbox.useTemporaryRoot();
    // Runs one response through a real cache and copies the file it leaves on disk, so these
    // records follow the cache's own format.
    auto stored = [&](const std::string& name, const platform::CachedURLResponse& response) {
        platform::URLCache cache("SeedURLCache", 1u << 20, 1u << 20);
        // The directory outlives each call. Without clearing it, an earlier response's file would
        // also be listed and put under the current name.
        cache.removeAllCachedResponses();
        cache.storeCachedResponse(response);
        // With the error code, a directory that cannot be opened gives an empty range instead of
        // an exception, and no record is written.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sandbox.caches() / "SeedURLCache", ec))
            put(t, name, fileText(entry.path()));
    };
    stored("page.json", {url, 200, {{"Content-Type", "text/html"}, {"ETag", "\"x1\""}}, bytesOf("<html>hi</html>")});
    stored("empty-body.json", {url, 304, {}, {}});
    // The range 0-3 covers four bytes, matching the body. FF and 80 are not valid UTF-8 here, so
    // JSON could not carry them as plain text.
    stored("binary-body.json", {url, 206, {{"Content-Range", "bytes 0-3/9"}}, Bytes{0, 0xFF, 0x80, 0x0A}});
    sandbox.removeTemporaryRoot();
    // A record built by hand in valid form; its body is "hi" in Base64.
    const json record{{"url", url}, {"status", 200}, {"headers", {{"a", "b"}}}, {"body", "aGk="}};
    // Changes one member in a copy, so each damaged record has a single fault and the base stays
    // intact for the next.
    auto with = [&](const char* key, const json& value) {
        json r = record;
        r[key] = value;
        return r.dump();
    };
    put(t, "other-url.json", with("url", "https://fuzz.example/other"));
    // The dollar sign is outside the Base64 alphabet.
    put(t, "bad-base64.json", with("body", "a$=="));
    put(t, "header-not-text.json", with("headers", {{"a", 1}, {"b", "c"}}));
    // The value fits 64 bits but not 32, so narrowing it to an int would change it.
    put(t, "huge-status.json", with("status", 99999999999LL));
    // The JSON library writes object keys in sorted order, so body and headers come first and 30
    // characters end just after {"a": with the value missing.
    put(t, "truncated.json", record.dump().substr(0, 30));
}

// The earlier JSON store: {"domain": ..., "items": {key: value}}.
void jsonStores() {
    const std::string t = "fuzz_json_store_import";
    put(t, "own-domain.json", json{{"domain", "fuzz.app"}, {"items", {{"k1", "v1"}, {"k2", ""}}}}.dump());
    put(t, "no-domain.json", json{{"items", {{"a", "1"}, {"b", json::array({1})}, {"c", nullptr}}}}.dump());
    put(t, "other-domain.json", json{{"domain", "com.example.other"}, {"items", {{"x", "y"}}}}.dump());
    // The doubled backslash leaves a JSON escape in the file, so the file holds no NUL byte; the
    // NULs appear inside the key and value once parsed.
    put(t, "nul-in-key.json", lit("{\"items\":{\"a\\u0000b\":\"v\\u0000w\",\"\":\"empty key\"}}"));
    put(t, "empty-items.json", json{{"domain", "fuzz.app"}, {"items", json::object()}}.dump());
    put(t, "items-array.json", json{{"items", json::array({"a", "b"})}}.dump());
    // Both closing braces are absent, so the text breaks off after a complete pair.
    put(t, "not-json.json", std::string("{\"items\": {\"a\": \"b\""));
}

// The demo package's manifest and feature list, and manifests a package
// could carry.
void packageManifests() {
    const std::string t = "fuzz_package_manifest";
    const fs::path demo = g_root / ".." / ".." / "demo";
    // Should the demo package not be readable, fileText returns empty text and that is what gets
    // put.
    put(t, "demo-manifest.json", fileText(demo / "www" / "manifest.json"));
    put(t, "demo-features.json", fileText(demo / "features.json"));
    put(t, "settings.json",
        json{{"id", "com.example.app"},
             {"name", "App"},
             {"version", "1.0"},
             {"launchPage", "pages/start.html"},
             {"settings",
              {{"statusBarStyle", "light"},
               {"fullScreen", true},
               {"debugPlayground", false},
               {"orientations", {"portrait-primary", "landscape-primary", "landscape-secondary", "sideways"}}}}}
            .dump());
    // The first ".." cancels "a"; the other two climb two levels above the directory the path is
    // joined to.
    put(t, "climbing.json", json{{"id", "../.."}, {"launchPage", "a/../../../etc/passwd"}}.dump());
    // The escaped slash matters: after percent-decoding, the id reads a/b/.. and has gained a path
    // step.
    put(t, "absolute.json", json{{"id", "a/b%2F.."}, {"launchPage", "/etc/passwd"}}.dump());
    // Orientations is a single string here, where settings.json has a list.
    put(t, "dot-id.json", json{{"id", ".."}, {"launchPage", ""}, {"settings", {{"orientations", "portrait-primary"}}}}.dump());
    put(t, "wrong-types.json", json{{"id", 7}, {"launchPage", json::array()}, {"settings", {{"fullScreen", "yes"}}}}.dump());
    // The two extends values differ in shape: {"A", 1} becomes an array because its elements are
    // not pairs, while the list of pairs in Ext becomes an object. Each mixes text with a number.
    put(t, "features.json",
        json{{"Storage", {{"class", "PGNStorage"}, {"extends", {"A", 1}}, {"options", {{"autostart", true}}}}},
             {"Alias", "PGNStorage"},
             {"Ext", {{"class", "X"}, {"extends", {{"k", "C"}, {"n", 1}}}, {"argument", "a"}}}}
            .dump());
}

}  // namespace seedwriter
