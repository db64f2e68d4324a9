// Pages hand image files they downloaded or wrote to the image compression
// and use them as toast icons and preview pictures: any bytes reach the
// decoder, then the re-encoding steps. Nothing may crash or read outside a
// bitmap, whatever the header claims.
//
// Input: byte 0 picks the turn (0, 90, 180, 270, or an angle the pipeline
// refuses), byte 1 the width to decode at (0: whole), bytes 2 and 3 the
// target width and height, byte 4 the crop origin (x and y in its nibbles);
// the rest is the image file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/QVImage.hpp"
#include "platform/Image.hpp"

namespace fuzz_image_compress {

namespace img = platform::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    static const int kAngles[] = {0, 90, 180, 270, 45};
    const int angle = kAngles[data[0] % 5];
    const int decodeWidth = data[1];
    const double targetWidth = data[2], targetHeight = data[3];
    const int cropX = data[4] & 0x0F, cropY = data[4] >> 4;
    const std::vector<std::uint8_t> bytes(data + 5, data + size);

    (void)qv_imageFormat(bytes);
    if (auto header = imageHeaderWithData(bytes)) (void)shouldCompress(*header);

    img::DecodeOptions options;
    options.pixelCap = 1 << 16;
    options.targetWidth = decodeWidth;
    auto decoded = img::decode(bytes, options);
    if (!decoded) return 0;
    if (decoded->rgba.size() != static_cast<std::size_t>(decoded->width) * decoded->height * 4) __builtin_trap();

    QVImage picture = adjustOrientationUp(std::move(*decoded));
    auto turned = rotationWithAngle(picture, angle, targetWidth, targetHeight);
    if (!turned) return 0;
    // A crop reaching past the image is cut to it, never read past.
    (void)img::crop(*turned, cropX, cropY, turned->width, turned->height);
    if (auto cut = img::crop(*turned, cropX, cropY, 1, 1)) (void)img::encodePNG(*cut);
    (void)img::encodeJPEG(*turned, 0.8);
    return 0;
}

}  // namespace fuzz_image_compress
