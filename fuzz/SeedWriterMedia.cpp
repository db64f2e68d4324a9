// Seeds for the fuzz targets of images, sound and video: files our own
// encoders and clip writers make, whole and cut short, and text files named
// as media.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "fuzz/SeedWriter.hpp"
#include "platform/Image.hpp"
#include "platform/Media.hpp"
#include "plugins/files_media/VoiceConverter.hpp"

namespace seedwriter {

void mediaFiles() {
    const std::string t = "fuzz_media_info";
    // Byte 0 picks the extension: 0 .jpg, 1 .png, 2 .gif, 3 .webp, 4 .mp4,
    // 5 .m4a, 6 .mp3, 7 .wav, 8 .amr, 9 .m3u8, 10 .bin, 11 none.
    const auto pixels = platform::image::solid(4, 3, 0x336699FF);
    if (auto png = platform::image::encodePNG(pixels)) put(t, "image.png", prefixed(1, *png));
    if (auto jpeg = platform::image::encodeJPEG(pixels, 0.5)) {
        put(t, "image.jpg", prefixed(0, *jpeg));
        put(t, "jpeg-named.png", prefixed(1, *jpeg));
        put(t, "jpeg-truncated.jpg", prefixed(0, Bytes(jpeg->begin(), jpeg->begin() + jpeg->size() / 2)));
    }
    put(t, "postscript-named.jpg", prefixed(0, bytesOf("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n")));
    put(t, "pdf-named.png", prefixed(1, bytesOf("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n")));
    put(t, "svg-named.gif", prefixed(2, bytesOf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>")));
    put(t, "playlist-outside.m3u8", prefixed(9, bytesOf("#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXTINF:1,\n../../secret.mp3\n")));
    put(t, "concat-named.mp4", prefixed(4, bytesOf("ffconcat version 1.0\nfile '/etc/passwd'\n")));
    put(t, "http-playlist.m3u8", prefixed(9, bytesOf("#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:1/x.ts\n")));

    const auto tmp = fs::temp_directory_path() / "qv-seed-media";
    fs::create_directories(tmp);
    struct Clip { const char* name; std::uint8_t ext; const char* codec; };
    for (const Clip& c : {Clip{"tone.wav", 7, "pcm_s16le"}, Clip{"tone.m4a", 5, "aac"}}) {
        platform::media::AudioClipOptions o;
        o.seconds = 0.05;
        o.sampleRate = 8000;
        o.codec = c.codec;
        o.tags = {{"title", "t"}};
        const auto file = tmp / c.name;
        if (!platform::media::writeAudioClip(file, o)) {
            std::fprintf(stderr, "%s/%s: no clip\n", t.c_str(), c.name);
            ++g_failures;
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        put(t, c.name, prefixed(c.ext, b));
    }
    platform::media::VideoClipOptions v;
    v.width = 16;
    v.height = 16;
    v.frames = 2;
    v.rotationClockwise = 90;
    if (platform::media::writeVideoClip(tmp / "clip.mp4", v)) {
        std::ifstream in(tmp / "clip.mp4", std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        put(t, "clip.mp4", prefixed(4, b));
    }
    fs::remove_all(tmp);
}

// Videos pages hand to compression: our own clips, whole and cut short.
void videosToReencode() {
    const std::string t = "fuzz_video_reencode";
    const auto tmp = fs::temp_directory_path() / "qv-seed-reencode";
    fs::create_directories(tmp);
    auto bytesOfFile = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    platform::media::VideoClipOptions v;
    v.width = 24;
    v.height = 16;
    v.frames = 4;
    v.fps = 20;
    v.rotationClockwise = 90;
    if (platform::media::writeVideoClip(tmp / "clip.mp4", v)) {
        const Bytes clip = bytesOfFile(tmp / "clip.mp4");
        put(t, "clip.mp4", clip);
        put(t, "clip-cut.mp4", Bytes(clip.begin(), clip.begin() + clip.size() / 2));
    } else {
        std::fprintf(stderr, "%s: no clip\n", t.c_str());
        ++g_failures;
    }
    platform::media::AudioClipOptions a;
    a.seconds = 0.05;
    a.sampleRate = 8000;
    if (platform::media::writeAudioClip(tmp / "tone.m4a", a)) put(t, "sound-only.m4a", bytesOfFile(tmp / "tone.m4a"));
    fs::remove_all(tmp);
}

void imagesToCompress() {
    const std::string t = "fuzz_image_compress";
    // Bytes 0 to 4: the turn, the decode width, the target width and height,
    // the crop origin; then the image file.
    const auto pixels = platform::image::solid(40, 30, 0x336699FF);
    const Bytes whole{0, 0, 40, 30, 0x00}, turned{1, 20, 15, 20, 0x21};
    if (auto png = platform::image::encodePNG(pixels)) {
        put(t, "png.bin", whole + *png);
        put(t, "png-turned.bin", turned + *png);
    }
    if (auto jpeg = platform::image::encodeJPEG(pixels, 0.8)) {
        put(t, "jpeg.bin", whole + *jpeg);
        put(t, "jpeg-truncated.bin", turned + Bytes(jpeg->begin(), jpeg->begin() + jpeg->size() / 2));
    }
}

// Voice files from our own writers: a tone as WAV (FFmpeg's writer, with its
// LIST chunk), the AMR the converter makes of it and the 48-byte-header WAV
// it decodes back; an AMR cut inside a frame.
void voiceFiles() {
    const std::string t = "fuzz_amr_wav";
    const auto tmp = fs::temp_directory_path() / "qv-seed-voice";
    fs::create_directories(tmp);
    platform::media::AudioClipOptions o;
    o.seconds = 0.1;
    o.sampleRate = 8000;
    o.codec = "pcm_s16le";
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (!platform::media::writeAudioClip(tmp / "tone.wav", o) ||
        !VoiceConverter::wavToAmr((tmp / "tone.wav").string(), (tmp / "tone.amr").string()) ||
        !VoiceConverter::amrToWav((tmp / "tone.amr").string(), (tmp / "back.wav").string())) {
        std::fprintf(stderr, "%s: the writers gave nothing\n", t.c_str());
        ++g_failures;
        return;
    }
    put(t, "tone.wav", read(tmp / "tone.wav"));
    put(t, "tone.amr", read(tmp / "tone.amr"));
    put(t, "back.wav", read(tmp / "back.wav"));
    put(t, "cut.amr", read(tmp / "tone.amr").substr(0, 6 + 32 + 10));
    put(t, "magic.amr", std::string("#!AMR\n"));
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

}  // namespace seedwriter
