// Merchant orders come from the merchant's server through the application:
// the order string and the business context inside it are hostile input for
// the context merge. Input layout: the whole input is the order string; every
// context that comes out must close with the digest of its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connectors/alipay/BizContext.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"

namespace fuzz_alipay_bizcontext {

namespace {

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    platform::Sandbox::shared().useTemporaryRoot();
    std::atexit([] { platform::Sandbox::shared().removeTemporaryRoot(); });
    platform::MainLoop::shared().bindToCurrentThread();
    platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.app"}});
}

// A closed context ends with ,"digest":"<64 hex>"} over the text before it.
void checkClosed(const std::string& text) {
    const std::string marker = ",\"digest\":\"";
    const auto at = text.rfind(marker);
    if (at == std::string::npos || text.size() != at + marker.size() + 66) std::abort();
    const std::string digest = platform::crypto::hexLower(platform::crypto::sha256(text.substr(0, at) + "}"));
    if (text.compare(at + marker.size(), 64, digest) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setUpOnce();
    const std::string order(reinterpret_cast<const char*>(data), size);
    const std::string out = alipay::BizContext::appendBizContextIntoOrderStr(order);
    if (out.empty() && !order.empty()) std::abort();
    if (auto merged = alipay::BizContext::getBizContextWithExBizContext(order)) checkClosed(*merged);
    return 0;
}

}  // namespace fuzz_alipay_bizcontext
