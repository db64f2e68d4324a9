#pragma once
// AMR-NB files to WAV and back, on the opencore-amr speech codec.
//
// AMR files are the single-channel storage format: the magic "#!AMR\n" then
// frames, each a header byte (frame type in bits 3 to 6) and the speech bits.
// Only the eight speech modes (types 0 to 7) are read; a file whose first
// frame has another type is refused.
//
// The WAV files written here are mono 16-bit 8000 Hz with a 20-byte format
// chunk, so the header is 48 bytes. WAV input may be any PCM layout (8, 16
// or 32-bit integers, 32-bit floats, any rate and channel count): it is
// downmixed and resampled to 8000 Hz mono before encoding.
//
// Paths are UTF-8 byte strings. Everything here is safe off the main thread.
#include <cstdint>
#include <string>

class VoiceConverter {
public:
    // True when at least one frame was written.
    static bool amrToWav(const std::string& amrPath, const std::string& wavPath);
    static bool wavToAmr(const std::string& wavPath, const std::string& amrPath);
};

namespace voice {

inline constexpr int kPcmFrameSamples = 160;  // 20 ms at 8000 Hz
inline constexpr int kWavHeaderBytes = 48;
inline constexpr char kAmrMagic[] = "#!AMR\n";
inline constexpr int kAmrMagicBytes = 6;
// The most frames a WAV header's 32-bit sizes can describe (40 + frames × 320
// must fit); an AMR file that may hold more is refused.
inline constexpr std::int64_t kMaxWavFrames = (0xFFFFFFFFll - 40) / (kPcmFrameSamples * 2);

// Bytes of a frame of `frameType`, header byte included; 0 for the types
// outside the eight speech modes.
int amrFrameSize(int frameType);

// The frame counts written (0 on failure; a failed conversion leaves no
// output file behind).
int decodeAmrFileToWav(const std::string& amrPath, const std::string& wavPath);
int encodeWavFileToAmr(const std::string& wavPath, const std::string& amrPath);

// What a WAV file's format chunk says and where its samples are.
struct WavLayout {
    int formatTag = 0;  // 1 integer PCM, 3 float (the extensible form's sub-format)
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::int64_t dataOffset = 0;  // first sample byte
    std::int64_t dataBytes = 0;   // declared data size, capped at the file's end
};
// Walks the chunks by their declared sizes (odd sizes are followed by a pad
// byte) to the "data" chunk. false when the file is not RIFF/WAVE, has no
// format chunk of at least 16 bytes before "data", or has no "data" chunk.
bool readWavLayout(const std::string& path, WavLayout& out);

}  // namespace voice
