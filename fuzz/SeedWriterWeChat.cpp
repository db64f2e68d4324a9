// Seeds for the fuzz targets of the WeChat connector's QR-code login: the
// first answer with a QR image made by the platform's PNG encoder, then
// scan states, NUL-separated.
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/SeedWriter.hpp"
#include "platform/Crypto.hpp"
#include "platform/Image.hpp"

namespace seedwriter {

using nlohmann::json;

void wechatQrLogin() {
    const std::string t = "fuzz_wechat_qr_login";
    const auto png = platform::image::encodePNG(platform::image::solid(4, 4, 0x000000FF));
    if (!png) {
        std::fprintf(stderr, "%s: the PNG encoder gave nothing\n", t.c_str());
        ++g_failures;
        return;
    }
    const std::string first = json{{"uuid", "u-1"}, {"qrcode", {{"qrcodebase64", platform::crypto::base64Encode(*png)}}}}.dump();
    auto state = [](const json& answer) { return std::string(1, '\0') + answer.dump(); };
    put(t, "confirmed.bin", first + state({{"wx_errcode", 408}}) + state({{"wx_errcode", 404}}) +
                                state({{"wx_errcode", 405}, {"wx_code", "C1"}}));
    put(t, "keep-alive.bin", first + state({{"wx_errcode", "406"}}) + state({{"wx_errcode", 401.0}}) +
                                 state({{"wx_errcode", 402}}));
    put(t, "cancelled.bin", first + state({{"wx_errcode", 404}}) + state({{"wx_errcode", 403}, {"wx_code", "X"}}));
    // The delegate stops the login when the code is scanned (odd first byte).
    put(t, "stopped.bin", first + std::string(1, '\0') + "\x01" + json{{"wx_errcode", 404}}.dump() +
                              state({{"wx_errcode", 405}}));
    put(t, "no-image.bin", json{{"uuid", "u"}, {"qrcode", {{"qrcodebase64", "bm90IGFuIGltYWdl"}}}}.dump());
    put(t, "no-uuid.bin", json{{"qrcode", {{"qrcodebase64", platform::crypto::base64Encode(*png)}}}}.dump());
    put(t, "not-json.bin", first + std::string(1, '\0') + "\x02<html>" + state({{"wx_errcode", 500}}));
    put(t, "empty.bin", "");
}

}  // namespace seedwriter
