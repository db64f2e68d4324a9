#pragma once
// Fixture for the WeChat share tests: the commerce fixture with a WeChat app
// and the share service, the message WeChat read last, the page's answers by
// callback id, pictures of a given size and a recorder of a request's reports.
#include <cstdint>
#include <string>
#include <vector>

#include "CommerceFixture.hpp"
#include "platform/Image.hpp"
#include "plugins/commerce/share/PGWXShare.hpp"

namespace qvtest {
namespace wxshare_test {

using Bytes = std::vector<std::uint8_t>;

// A JPEG of noise: it compresses badly, so its size follows its pixel count.
inline Bytes noisyJPEG(int side) {
    auto px = platform::image::solid(side, side, 0x000000FF);
    std::uint32_t seed = 7;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            auto* p = px.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(seed >> 16);
            p[1] = static_cast<std::uint8_t>(seed >> 8);
            p[2] = static_cast<std::uint8_t>(seed >> 24);
        }
    return *platform::image::encodeJPEG(px, 0.95);
}

// A picture of about `bytes` bytes (within 15 %).
inline Bytes jpegOfAbout(std::size_t bytes) {
    int side = 64;
    Bytes out = noisyJPEG(side);
    while (out.size() < bytes) out = noisyJPEG(side += 8);
    return out;
}

inline Bytes bytesOf(const wechat::WXData& d) { return d ? *d : Bytes{}; }

// Receives a request's reports the way the share base does.
class Recorder : public PGShareResponder {
public:
    bool respondsToMessage(const std::string& name) const override { return name == "ok:" || name == "fail:"; }
    bool performMessage(const std::string& name, const std::shared_ptr<PGJSRequest>&, const PGShareArg& arg) override {
        heard.push_back({name, arg.error ? arg.error->code : 0, arg.error ? arg.error->description : ""});
        return true;
    }
    struct Heard {
        std::string name;
        long long code;
        std::string text;
    };
    std::vector<Heard> heard;
};

}  // namespace wxshare_test

class WXShareTest : public CommerceTest {
protected:
    void SetUp() override {
        CommerceTest::SetUp();
        QVUnityHandleMediator::resetForTesting();
    }
    void TearDown() override {
        QVUnityHandleMediator::resetForTesting();
        CommerceTest::TearDown();
    }
    std::shared_ptr<PGWXShare> service(bool installed = true) {
        setInfo(kWxAppID);
        wechatApp(installed);
        return make<PGWXShare>("PGWXShare");
    }
    // The message WeChat read for the last share.
    static nlohmann::json lastShare() {
        const auto& requests = platform::SimulatedWeChat::shared().requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if ((*it)["api"] == "sendreq") return (*it)["message"];
        return nlohmann::json();
    }
    static nlohmann::json answerFor(const std::string& cbid) {
        for (const auto& a : answers())
            if (a.callbackId == cbid) return nlohmann::json{{"status", a.status}, {"payload", a.payload}};
        return nlohmann::json();
    }
    static std::size_t answersFor(const std::string& cbid) {
        std::size_t n = 0;
        for (const auto& a : answers()) n += a.callbackId == cbid;
        return n;
    }
};

}  // namespace qvtest
