// The addresses a frame loads come from pages (window opens, links, base
// URLs): the frame's parser reads any text as an address or as none, its
// parts keep their form, and an address put back together from its parts
// reads as the same parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/SLVCoreAppFrame.hpp"

namespace fuzz_frame_url {

namespace {

bool hasUpper(const std::string& s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

std::string joined(const SLVCoreAppFrame::PageAddress& p) {
    std::string url = p.scheme + "://" + p.host;
    if (p.port >= 0) url += ":" + std::to_string(p.port);
    url += p.path;
    if (!p.query.empty()) url += "?" + p.query;
    return url;
}

bool same(const SLVCoreAppFrame::PageAddress& a, const SLVCoreAppFrame::PageAddress& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const auto parts = SLVCoreAppFrame::parsePageAddress(url);
    if (!parts) return 0;
    const auto& p = *parts;
    if (p.scheme.empty() || hasUpper(p.scheme) || hasUpper(p.host)) __builtin_trap();
    if (p.port < -1 || p.port > 99999) __builtin_trap();
    if (p.path.empty() || p.path[0] != '/' || p.path.find_first_of("?#") != std::string::npos) __builtin_trap();
    if (p.host.find_first_of("/?#@") != std::string::npos || p.query.find('#') != std::string::npos) __builtin_trap();
    const auto again = SLVCoreAppFrame::parsePageAddress(joined(p));
    if (!again || !same(p, *again)) __builtin_trap();
    return 0;
}

}  // namespace fuzz_frame_url
