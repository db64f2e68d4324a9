// Pages hand any file they can write to video compression: the re-encoder
// demuxes and decodes it, resizes its pictures, converts its sound and
// encodes both. Input: the file's bytes. The target is tiny so each run stays
// short; the output is removed after every run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/MediaReencode.hpp"

namespace fuzz_video_reencode {

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("qv-fuzz-reencode-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto source = folder() / "page.mp4";
    const auto output = folder() / "out.mp4";
    if (FILE* f = std::fopen(source.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    platform::media::ReencodeOptions options;
    options.width = 16;
    options.height = 12;
    options.frameRate = 10;
    options.bitRate = 50'000;
    options.audioBitRate = 32'000;
    options.preset = "ultrafast";
    const auto result = platform::media::reencodeVideo(source, output, options);
    std::error_code ec;
    // A failure leaves no output behind.
    if (!result.ok && std::filesystem::exists(output, ec)) __builtin_trap();
    std::filesystem::remove(output, ec);
    std::filesystem::remove(source, ec);
    return 0;
}

}  // namespace fuzz_video_reencode
