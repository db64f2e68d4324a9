/*
 * Shrinks a message thumbnail by encoding it as JPEG at falling quality until it fits the limit.
 */
#include "connectors/wechat/WXApiObject.hpp"

#include "platform/Image.hpp"

namespace wechat {

void WXMediaMessage::setThumbImage(const WXJPEGEncoder& encode) {
    if (!encode) return;
    constexpr std::size_t kThumbLimit = 32768;
    // The qualities are the single-precision 0.6 and 0.1 seen as doubles.
    double quality = static_cast<double>(0.6f);
    const double floor = static_cast<double>(0.1f);
    auto data = encode(quality);
    while (!data || data->size() > kThumbLimit) {
        quality -= 0.1;
        data = encode(quality);
        // After five steps quality is about 0.10000002, still above the floor of about
        // 0.1000000015, so a seventh encoding near quality 0 runs before the loop ends.
        if (!(quality > floor) || (data && data->size() <= kThumbLimit)) break;
    }
    if (data) thumbData_ = makeData(std::move(*data));
}

void WXMediaMessage::setThumbImage(const platform::image::PixelBuffer* image) {
    if (!image) return;
    setThumbImage([image](double quality) { return platform::image::encodeJPEG(*image, quality); });
}

}  // namespace wechat
