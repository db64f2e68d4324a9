// The WeChat message dictionary codec against the bare libraries on the same
// input in the same run: a 400 KB dictionary encoded and decoded through our
// property-list layer and through libplist's binary writer and reader, and
// Base64 of 100 MB through the platform against mbed TLS's routine.
// Knob: QV_BENCH_BASE64_MB (default 100).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include <mbedtls/base64.h>
#include <plist/plist.h>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "platform/Crypto.hpp"
#include "platform/PropertyList.hpp"

namespace {

wechat::WXDict messageDictionary() {
    wechat::WXDict d{{"command", wechat::WXValue("1010")}, {"objectType", wechat::WXValue("2")},
                     {"title", wechat::WXValue("title")}, {"isAutoResend", wechat::WXValue(false)}};
    d["fileData"] = wechat::WXValue(wechat::WXBytes(400 * 1024, 0x5A));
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

void BM_EncodeOurs(benchmark::State& state) {
    auto d = messageDictionary();
    for (auto _ : state) {
        wechat::AppCommunicateData message(d);
        auto text = message.transferToStringWithDataErasedPtr(nullptr);
        benchmark::DoNotOptimize(text);
    }
}

void BM_EncodeLibplist(benchmark::State& state) {
    auto d = messageDictionary();
    for (auto _ : state) {
        // The same work: build the tree from the dictionary, write it, Base64.
        plist_t tree = libplistTree(d);
        char* out = nullptr;
        uint32_t len = 0;
        plist_to_bin(tree, &out, &len);
        auto text = platform::crypto::base64Encode(out, len);
        benchmark::DoNotOptimize(text);
        free(out);
        plist_free(tree);
    }
}

void BM_DecodeOurs(benchmark::State& state) {
    auto bytes = *platform::writeBinaryPropertyList(wechat::WXValue(messageDictionary()));
    for (auto _ : state) {
        auto value = platform::parseBinaryPropertyListValue(bytes.data(), bytes.size());
        wechat::AppCommunicateData message(*value->dict());
        benchmark::DoNotOptimize(message.command());
    }
}

void BM_DecodeLibplist(benchmark::State& state) {
    auto bytes = *platform::writeBinaryPropertyList(wechat::WXValue(messageDictionary()));
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
}

std::size_t base64Size() {
    const char* v = std::getenv("QV_BENCH_BASE64_MB");
    long mb = v && std::atol(v) > 0 ? std::atol(v) : 100;
    return static_cast<std::size_t>(mb) << 20;
}

void BM_Base64Ours(benchmark::State& state) {
    std::vector<std::uint8_t> data(base64Size(), 0xA5);
    for (auto _ : state) benchmark::DoNotOptimize(platform::crypto::base64Encode(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Base64Mbedtls(benchmark::State& state) {
    std::vector<std::uint8_t> data(base64Size(), 0xA5);
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        size_t written = 0;
        mbedtls_base64_encode(out.data(), out.size(), &written, data.data(), data.size());
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeLibplist)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLibplist)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Base64Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Mbedtls)->Unit(benchmark::kMillisecond);
