/*
 * Checks how media and image data already held in memory become JSON, with no file or codec
 * involved. The structures are filled by hand and passed to `mediaInformation` or
 * `imageInformation`, so the expected values follow from the inputs. The cases cover rounding,
 * swapped sides for turned pictures, and keys left out when there is nothing to report.
 */
#include <gtest/gtest.h>

#include "plugins/files_media/PGFileInfoFormat.hpp"

namespace info_format_tests {

using nlohmann::json;
namespace media = platform::media;

TEST(MediaInformationFormat, VideoTransformsSizesRatesAndResolution) {
    struct Case {
        media::Transform transform;
        const char* orientation;
        double width, height;
    };
    // A quarter turn swaps the displayed sides, so the stored 1920.7 x 1080 is reported as 1080 x
    // 1920.7. The scaling transform {0.5, 0, 0, 2} reads as "up" and leaves the sides unscaled.
    for (const Case& c : {Case{{0, 1, -1, 0}, "right", 1080, 1920}, Case{{0, -1, 1, 0}, "left", 1080, 1920},
                          Case{{-1, 0, 0, -1}, "down", 1920, 1080}, Case{{1, 0, 0, 1}, "up", 1920, 1080},
                          Case{{0.5, 0, 0, 2}, "up", 1920, 1080}}) {
        SCOPED_TRACE(c.orientation);
        media::MediaInfo mi;
        mi.duration = 3.01;
        media::Track v;
        v.kind = media::TrackKind::Video;
        v.naturalWidth = 1920.7;
        v.naturalHeight = 1080;
        v.transform = c.transform;
        v.nominalFrameRate = 29.97;
        // 128600 divided by 1000 and cut to a whole number gives the 128 expected below.
        v.estimatedDataRate = 128600;
        mi.tracks = {media::Track{}, v};
        mi.metadata = {{"com.apple.quicktime.mdta", {{"title", "T"}}}, {"org.id3", {}}};
        const json info = pgfile::mediaInformation(mi, 42, "");
        // 3.01 is rounded up to the next whole second, not to the nearest.
        EXPECT_EQ(info["duration"], 4.0);
        EXPECT_EQ(info["size"], 42);
        EXPECT_EQ(info["orientation"], c.orientation);
        EXPECT_DOUBLE_EQ(info["width"].get<double>(), c.width == 1920 ? 1920.7 : c.width);
        EXPECT_DOUBLE_EQ(info["height"].get<double>(), c.height == 1920 ? 1920.7 : c.height);
        EXPECT_EQ(info["resolution"], "1920*1080");  // never swapped
        EXPECT_EQ(info["bps"], 128);
        EXPECT_EQ(info["type"], "unknown");
        EXPECT_EQ(info["com.apple.quicktime.mdta"], (json{{"title", "T"}}));
        EXPECT_FALSE(info.contains("org.id3"));  // a format without items is left out
    }
}

TEST(MediaInformationFormat, AudioHasNoPictureKeys) {
    media::MediaInfo mi;
    mi.duration = 2;
    media::Track a;
    a.kind = media::TrackKind::Audio;
    mi.tracks = {a};
    const json info = pgfile::mediaInformation(mi, 7, "audio/mpeg");
    EXPECT_EQ(info, (json{{"duration", 2.0}, {"size", 7}}));
}

TEST(ImageInformationFormat, OrientationTextsAndDisplayedSize) {
    const char* texts[] = {"up", "up", "up-mirrored", "down", "down-mirrored", "left-mirrored", "right", "right-mirrored", "left", "up"};
    // The array index is the orientation value; 0 and 9 lie just outside 1 to 8 and must read
    // "up".
    for (int exif = 0; exif <= 9; ++exif) EXPECT_EQ(pgfile::imageOrientationToString(exif), std::string(texts[exif])) << exif;
    platform::image::ImageHeader h;
    h.width = 30;
    h.height = 20;
    // Orientation 6 is a quarter turn, so 30 x 20 is answered as 20 x 30.
    h.orientation = 6;
    h.format = platform::image::Format::JPEG;
    EXPECT_EQ(pgfile::imageInformation(h, "/p/a.jpg"),
              (json{{"path", "file:///p/a.jpg"}, {"width", 20.0}, {"height", 30.0}, {"orientation", "right"}, {"type", "jpeg"}}));
    EXPECT_EQ(pgfile::imageInformation(h, "")["path"], "");
}

}  // namespace info_format_tests
