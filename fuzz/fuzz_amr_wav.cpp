// The AMR and WAV readers of the voice converter on any file: the input is
// read as an AMR file (decoded to WAV) and as a WAV file (encoded to AMR).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/files_media/VoiceConverter.hpp"

namespace fuzz_amr_wav {

namespace {

std::filesystem::path scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("qv-fuzz-amr-wav-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dir = scratch();
    const std::string in = (dir / "in").string();
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    voice::decodeAmrFileToWav(in, (dir / "out.wav").string());
    voice::encodeWavFileToAmr(in, (dir / "out.amr").string());
    voice::WavLayout layout;
    voice::readWavLayout(in, layout);
    std::error_code ec;
    std::filesystem::remove(dir / "out.wav", ec);
    std::filesystem::remove(dir / "out.amr", ec);
    return 0;
}

}  // namespace fuzz_amr_wav
