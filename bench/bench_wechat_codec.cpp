// The WeChat message dictionary codec against the bare libraries on the same
// input in the same run: a dictionary with a file payload encoded and decoded
// through our property-list layer and through libplist's binary writer and
// reader, and Base64 through the platform against mbed TLS's routine. The
// data paths run at two sizes a factor of 8 apart; outputs are compared.
// The message must stay under the URL transport cap (450 KB) at the larger
// size, or our encoder refuses it, so the file payload defaults to 40 KB.
// Encoding and decoding make fresh large buffers at both sizes, ours and the
// anchor's alike, and their cost per byte swings as the larger buffers cross
// the allocator's thresholds; so the growth of encoding, decoding and Base64
// is judged against the anchor's growth over the same sizes. Buffers
// of 1 MB or more are always fresh mappings here: left to itself, the C
// library reuses freed buffers up to 32 MB, so the smaller Base64 size would
// write to warm pages and the larger to new ones, a step that says nothing of
// the encoders and weighs more on the faster one.
//   bench_wechat_codec [--file-kb=40] [--base64-mb=8] [--rounds=7]
#include <malloc.h>
#include <mbedtls/base64.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "connectors/wechat/AppCommunicateData.hpp"
#include "platform/Crypto.hpp"
#include "platform/PropertyList.hpp"

namespace {

wechat::WXDict messageDictionary(std::size_t fileBytes) {
    wechat::WXDict d{{"command", wechat::WXValue("1010")}, {"objectType", wechat::WXValue("2")},
                     {"title", wechat::WXValue("title")}, {"isAutoResend", wechat::WXValue(false)}};
    wechat::WXBytes file(fileBytes);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
    d["fileData"] = wechat::WXValue(std::move(file));
    for (int i = 0; i < 40; ++i) d["key" + std::to_string(i)] = wechat::WXValue("value " + std::to_string(i));
    return d;
}

plist_t libplistTree(const wechat::WXDict& d) {
    plist_t dict = plist_new_dict();
    for (const auto& [k, v] : d) {
        plist_t item = nullptr;
        if (auto s = v.string()) item = plist_new_string(s->c_str());
        else if (auto data = v.data()) item = plist_new_data(reinterpret_cast<const char*>(data->data()), data->size());
        else if (v.isBool()) item = plist_new_bool(*v.boolean());
        if (item) plist_dict_set_item(dict, k.c_str(), item);
    }
    return dict;
}

std::string encodeOurs(const wechat::WXDict& d) {
    wechat::AppCommunicateData message(d);
    return message.transferToStringWithDataErasedPtr(nullptr).value_or("");
}

// The same work: build the tree from the dictionary, write it, Base64.
std::string encodeLibplist(const wechat::WXDict& d) {
    plist_t tree = libplistTree(d);
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(tree, &out, &len);
    auto text = platform::crypto::base64Encode(out, len);
    std::free(out);
    plist_free(tree);
    return text;
}

std::optional<platform::PlistValue> decodeText(const std::string& text) {
    auto bytes = platform::crypto::base64Decode(text);
    if (!bytes) return std::nullopt;
    return platform::parseBinaryPropertyListValue(bytes->data(), bytes->size());
}

// Our reader and the message's field reads, against libplist's reader and the
// same field reads on its tree.
std::size_t decodeOurs(const std::vector<std::uint8_t>& bytes) {
    auto value = platform::parseBinaryPropertyListValue(bytes.data(), bytes.size());
    if (!value || !value->dict()) return 0;
    wechat::AppCommunicateData message(*value->dict());
    auto file = wechat::wxApi_dataForKey(*value->dict(), "fileData");
    return message.command() + (file ? file->size() : 0);
}
std::size_t decodeLibplist(const std::vector<std::uint8_t>& bytes) {
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return 0;
    std::size_t n = 0;
    char* command = nullptr;
    if (plist_t c = plist_dict_get_item(root, "command")) plist_get_string_val(c, &command);
    if (command) n += std::strtoull(command, nullptr, 10);
    std::free(command);
    if (plist_t f = plist_dict_get_item(root, "fileData")) {
        char* data = nullptr;
        uint64_t len = 0;
        plist_get_data_val(f, &data, &len);
        n += len;
        std::free(data);
    }
    plist_free(root);
    return n;
}

struct Sizes {
    bench::Pair encode, decode;
    std::size_t bytes;
};

Sizes messageAt(std::size_t fileBytes, int rounds) {
    const auto d = messageDictionary(fileBytes);
    const std::string ours = encodeOurs(d), theirs = encodeLibplist(d);
    const auto a = decodeText(ours), b = decodeText(theirs);
    bench::agree(a && b && *a == *b, "message encoding: our dictionary and libplist's differ");
    const auto bytes = *platform::writeBinaryPropertyList(wechat::WXValue(d));
    bench::agree(decodeOurs(bytes) == decodeLibplist(bytes) && decodeOurs(bytes) == 1010 + fileBytes,
                 "message decoding: our reading and libplist's differ");
    Sizes s;
    s.bytes = bytes.size();
    std::size_t sink = 0;
    s.encode = bench::alternate(rounds, [&] { sink += encodeOurs(d).size(); }, [&] { sink += encodeLibplist(d).size(); });
    s.decode = bench::alternate(rounds, [&] { sink += decodeOurs(bytes); }, [&] { sink += decodeLibplist(bytes); });
    return s;
}

bench::Pair base64At(std::size_t size, int rounds) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    // The plain use: an output buffer of the right size (not zero-filled)
    // per call, as our encoder makes its text per call.
    const std::size_t outSize = 4 * ((size + 2) / 3) + 1;
    std::string last;
    auto mbed = [&](bool keep) {
        auto* out = static_cast<unsigned char*>(std::malloc(outSize));
        size_t written = 0;
        mbedtls_base64_encode(out, outSize, &written, data.data(), data.size());
        if (keep) last.assign(reinterpret_cast<const char*>(out), written);
        std::free(out);
        return written;
    };
    const std::string ours = platform::crypto::base64Encode(data);
    mbed(true);
    bench::agree(ours == last, "Base64 text differs from mbed TLS's");
    std::size_t sink = 0;
    return bench::alternate(rounds, [&] { sink += platform::crypto::base64Encode(data).size(); }, [&] { sink += mbed(false); });
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const int rounds = static_cast<int>(args.get("rounds", 7));
    const std::size_t fileKB = static_cast<std::size_t>(args.get("file-kb", 40));
    wechat::AppCommunicateData::setImageProbe([](const wechat::WXBytes&) { return std::nullopt; });

    const auto small = messageAt(fileKB << 10, rounds);
    const auto large = messageAt((fileKB << 10) * 8, rounds);
    bench::report("message encode vs libplist", large.encode.ratio(), 1.5,
                  "ours " + bench::ms(large.encode.ours) + ", libplist " + bench::ms(large.encode.anchor));
    bench::reportScalingAgainstAnchor("message encode", small.encode, double(small.bytes), large.encode,
                                      double(large.bytes));
    bench::report("message decode vs libplist", large.decode.ratio(), 1.5,
                  "ours " + bench::ms(large.decode.ours) + ", libplist " + bench::ms(large.decode.anchor));
    bench::reportScalingAgainstAnchor("message decode", small.decode, double(small.bytes), large.decode,
                                      double(large.bytes));

    const std::size_t mb = static_cast<std::size_t>(args.get("base64-mb", 8));
    const auto b64s = base64At(mb << 20, rounds);
    const auto b64l = base64At((mb << 20) * 8, rounds);
    bench::report("Base64 vs mbed TLS", b64l.ratio(), 1.5,
                  "ours " + bench::ms(b64l.ours) + ", mbed TLS " + bench::ms(b64l.anchor));
    bench::reportScalingAgainstAnchor("Base64", b64s, double(mb << 20), b64l, double((mb << 20) * 8));
    return bench::exitStatus();
}
