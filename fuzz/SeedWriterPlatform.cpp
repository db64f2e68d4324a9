// Seeds for the fuzz targets of the platform's readers: property lists and
// keyed archives made by its own writers, cookie and response-head text, and
// zip archives, our own and hand-made hostile ones.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXInternalModels.hpp"
#include "fuzz/SeedWriter.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Zip.hpp"
#include "platform/tests/support/ZipFixture.hpp"

namespace seedwriter {

using nlohmann::json;

namespace {

// Both propertyLists and keyedArchives write this value, so a change here alters seeds of two
// targets. It holds no null, which property lists cannot express; keyedArchives adds one in an
// array of its own.
const json kSampleValue = {
    {"name", "caf\xC3\xA9"}, {"count", 42}, {"ratio", 0.5}, {"on", true},
    {"list", {1, "two", {{"three", 3}}}}, {"empty", json::object()}, {"negative", -7},
};

}  // namespace

// ---- Property lists and keyed archives ----

void propertyLists() {
    const std::string t = "fuzz_property_list";
    put(t, "dict.xml", platform::writeXMLPropertyList(kSampleValue));
    put(t, "dict.bplist", platform::writeBinaryPropertyList(kSampleValue));
    put(t, "array.xml", platform::writeXMLPropertyList(json::array({"a", 1, 2.5, false, json::array()})));
    // These types have no counterpart in the JSON sample: raw bytes, a date and a UID, besides an
    // integer too large for a signed 64-bit type.
    platform::PlistDict dict;
    dict["data"] = platform::PlistBytes{0, 1, 2, 255};
    dict["date"] = platform::PlistDate{7.5e8};
    dict["uid"] = platform::PlistUID{3};
    dict["big"] = std::uint64_t{18446744073709551615ull};
    dict["text"] = std::string("\xE4\xBD\xA0\xE5\xA5\xBD");
    const auto binary = platform::writeBinaryPropertyList(platform::PlistValue(dict));
    put(t, "typed.bplist", binary);
    // A binary property list ends with a trailer that locates its objects, so the first half keeps
    // a valid header but loses the way to the contents. The test is needed because the writer may
    // return nothing.
    if (binary) put(t, "typed-truncated.bplist", Bytes(binary->begin(), binary->begin() + binary->size() / 2));
    put(t, "nul-in-string.xml", nulInsideString());
    put(t, "nul-in-key.xml", lit("<?xml version=\"1.0\"?><plist><dict><key>k\0y</key><string>v</string></dict></plist>"));
    put(t, "deep-array.xml", "<?xml version=\"1.0\"?><plist>" + nested("<array>", "</array>", 300) + "</plist>");
    // Neither character 0 nor the lone surrogate D800 is allowed in XML, and bogus is an entity
    // that was never declared.
    put(t, "bad-entity.xml", "<?xml version=\"1.0\"?><plist><string>&#0;&#xD800;&bogus;</string></plist>");
    put(t, "openstep.txt", "{ key = (a, b, \"c\"); data = <0001ff>; }");
}

void keyedArchives() {
    const std::string t = "fuzz_keyed_archive";
    put(t, "string-dict.archive", platform::archiveStringDictionary({{"token", "abc"}, {"lang", "zh_CN"}}));
    put(t, "value.archive", platform::KeyedArchiver::archivedData(kSampleValue));
    put(t, "array.archive", platform::KeyedArchiver::archivedData(json::array({"x", json::array({1, 2}), nullptr})));
    wechat::AppRegisterInfo info;
    info.setAppID(std::string("wx0123456789abcdef"));
    info.setAppName(std::string("Example"));
    put(t, "register-info.archive", platform::KeyedArchiver::archivedData(info));
    put(t, "nul-in-string.xml", nulInsideString());
    // Multiplying before dividing matters in integer arithmetic: 300 bytes give 600 / 3 = 200,
    // whereas 2 / 3 on its own would be 0.
    if (auto a = platform::archiveStringDictionary({{"k", "v"}})) put(t, "truncated.archive", Bytes(a->begin(), a->begin() + a->size() * 2 / 3));
}

// ---- Network text ----

void cookies() {
    const std::string t = "fuzz_cookies";
    // The newline ends the URL line; each line after it is one cookie.
    const std::string url = "https://www.example.com/a/b\n";
    put(t, "basic.txt", url + "id=1; Path=/; Secure; HttpOnly\nlang=zh; Domain=example.com");
    // The first three cookies use the three date formats of HTTP. In d, Max-Age takes precedence
    // over the far later Expires, and g has an impossible day, month and time.
    put(t, "dates.txt", url +
        "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT\n"
        "b=2; Expires=Sunday, 06-Nov-94 08:49:37 GMT\n"
        "c=3; Expires=Sun Nov  6 08:49:37 1994\n"
        "d=4; Expires=Thu, 01 Jan 2099 00:00:00 GMT; Max-Age=60\n"
        "e=5; Max-Age=-1\n"
        "f=6; Expires=Fri, 31 Dec 9999 23:59:59 GMT\n"
        "g=7; Expires=Mon, 32 Foo 1600 25:61:61 GMT");
    // Besides missing names and foreign domains, w has a Max-Age too large for 64 bits, and v has
    // a bare carriage return inside its value.
    put(t, "hostile.txt", url +
        "=noname\n"
        "x=\"quoted; still\"; Path=relative\n"
        "y=1; Domain=.com\n"
        "z=1; Domain=evil.org\n"
        "w=1; Max-Age=99999999999999999999999\n"
        "; ; ;\n"
        "v=a\rb");
    put(t, "other-url.txt", std::string("http://192.168.0.1:8080\nsid=9; Path=/x"));
}

void httpHeaders() {
    const std::string t = "fuzz_http_header";
    // The text before the first newline is a request header, and the response follows it;
    // http10.txt starts with the newline and so has an empty request header.
    put(t, "ok.txt", std::string("X-Test: 1\nHTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Set-Cookie: a=1\r\nContent-Length: 2\r\n\r\nok"));
    // The line " b" continues the value of X-Long; after it come an empty value, a colon without a
    // name and a line without a colon.
    put(t, "continuation.txt", std::string("Accept: */*\nHTTP/1.1 404 Not Found\r\nX-Long: a\r\n b\r\nX-Empty:\r\n"
                                           ":novalue\r\nNoColon\r\nContent-Length: 0\r\n\r\n"));
    put(t, "http10.txt", std::string("\nHTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n"));
    put(t, "chunked.txt", std::string("X-A: b\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"));
    put(t, "bad-request-header.txt", std::string("Bad Name: v\nHTTP/1.1 200 OK\r\n\r\n"));
    put(t, "nul-header.txt", lit("X-Nul: a\0b\nHTTP/1.1 200 OK\r\nX-Nul: a\0b\r\n\r\n"));
    put(t, "garbage.txt", std::string("X: y\nnot http at all\r\n\r\n"));
}

// ---- Archives ----

void zipArchives() {
    const std::string t = "fuzz_unzip";
    const auto tmp = fs::temp_directory_path() / "qv-seed-zip";
    // Leftovers of an interrupted run would otherwise be packed into the archive too.
    fs::remove_all(tmp);
    fs::create_directories(tmp / "src" / "sub" / "empty");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before zipDirectory reads it.
    std::ofstream(tmp / "src" / "a.txt", std::ios::binary) << "alpha alpha alpha alpha";
    std::ofstream(tmp / "src" / "sub" / "b.bin", std::ios::binary) << lit("\0\1\2\3 binary");
    const auto packed = tmp / "folder.zip";
    if (platform::zip::zipDirectory(tmp / "src", packed).ok()) {
        std::ifstream in(packed, std::ios::binary);
        // The source files were created just now, so without fixed times the seed would differ
        // from run to run.
        put(t, "folder.zip", withFixedZipTimes(Bytes(std::istreambuf_iterator<char>(in), {})));
    } else {
        std::fprintf(stderr, "%s/folder.zip: the writer gave nothing\n", t.c_str());
        ++g_failures;
    }
    fs::remove_all(tmp);

    using E = qvtest::RawZipEntry;
    const std::string text = "text that deflates, text that deflates, text that deflates";
    put(t, "empty.zip", qvtest::rawZip({}));
    put(t, "stored-and-deflated.zip", qvtest::rawZip({E{"s.txt", text}, E{"d/d.txt", text, true}, E{"d/", ""}}));
    put(t, "parent.zip", qvtest::rawZip({E{"ok.txt", "ok"}, E{"../x", "x"}}));
    put(t, "absolute.zip", qvtest::rawZip({E{"/abs", "x"}}));
    put(t, "backslash.zip", qvtest::rawZip({E{"..\\..\\x", "x"}}));
    // 0120777 marks the entry as a symbolic link whose content is its target; the second entry
    // then uses that link as a folder.
    put(t, "symlink.zip", qvtest::rawZip({E{"link", "/etc/passwd", false, 0120777}, E{"link/x", "x"}}));
    // Here the folder made for up/bait.txt meets a plain file named up.
    put(t, "through-link.zip", qvtest::rawZip({E{"up/bait.txt", "x"}, E{"up", "replaces the link"}}));
    put(t, "bad-crc.zip", qvtest::rawZip({E{"c.txt", text, true, 0100644, std::nullopt, 1u}}));
    // The first entry declares 4 bytes but holds 58, and the second declares 900 but holds one.
    put(t, "size-lies.zip", qvtest::rawZip({E{"small.txt", text, true, 0100644, 4u}, E{"big.txt", "b", false, 0100644, 900u}}));
    put(t, "dos-entry.zip", qvtest::rawZip({E{"dos.txt", "dos", false, 0}}));
}

}  // namespace seedwriter
