// Pages write files and then ask for their image or media information: the
// probes run on any bytes a page can write. Input: byte 0 picks the file
// name's extension, the rest are the file's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Image.hpp"
#include "platform/Media.hpp"

namespace fuzz_media_info {

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("qv-fuzz-media-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kExtensions[] = {".jpg", ".png", ".gif", ".webp", ".mp4", ".m4a",
                                              ".mp3", ".wav", ".amr", ".m3u8", ".bin", ""};
    const auto file = folder() / (std::string("page") + kExtensions[data[0] % std::size(kExtensions)]);
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    } else {
        return 0;
    }
    (void)platform::image::probe(file);
    platform::image::DecodeOptions small;
    small.pixelCap = 1 << 16;
    (void)platform::image::decode(file, small);
    (void)platform::media::readInfo(file);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}

}  // namespace fuzz_media_info
