#pragma once
// The parsed options of one image compression request (`compressImage:`), and
// the size and crop computations on them.
//
// Options come from a page and are untrusted: a value of the wrong type counts
// as absent. Width, height and clip values are kept unparsed until the image's
// size is known; they are measurements (a number or a percentage text, see
// host/PTMeasurement.hpp). Parsing resolves paths against the host, so it runs
// on the main thread; the computations are pure.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class SLVCoreAppContext;

class PGZCompressImgOptions {
public:
    using Context = std::shared_ptr<SLVCoreAppContext>;
    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };
    enum Format : int { JPEG = 0, PNG = 1 };

    // Makes and fills one; with options that are not a dictionary nothing is
    // filled (no paths: the request fails with -1).
    static std::shared_ptr<PGZCompressImgOptions> parse(const nlohmann::json& options, const Context& context,
                                                        const std::string& baseUrl);
    // The same on an existing object (C++ cannot overload the class and the
    // instance method on one name).
    void parseOptions(const nlohmann::json& options, const Context& context, const std::string& baseUrl);
    // "format" ("png", "jpg", "jpeg", any case), else the input's extension
    // compared the same way; JPEG otherwise.
    void parseFormat(const nlohmann::json& options);
    // `outputSize` for an (upright) image of `size`.
    void parseScaleSize(Size size);
    // `clipRect` and `isClipValid` for a (scaled and rotated) image of `size`.
    // A valid rectangle may still reach past the image; callers intersect it.
    void parseClipSize(Size size);
    // The size computation: the measured width and height (against `size`),
    // or the one usable of them with the other in proportion, or
    // `defaultSize`. With `overflow`, a measurement above `overflowSize` is
    // not usable.
    static Size parseWidth(const nlohmann::json& width, const nlohmann::json& height, Size size, Size defaultSize,
                           Size overflowSize, bool overflow);

    const nlohmann::json& width() const { return width_; }
    const nlohmann::json& height() const { return height_; }
    const nlohmann::json& clip() const { return clip_; }
    bool isOverwrite() const { return isOverwrite_; }
    bool isClipValid() const { return isClipValid_; }
    Format outputFormat() const { return outputFormat_; }
    int transform() const { return transform_; }
    const std::string& inputPath() const { return inputPath_; }
    const std::string& outputPath() const { return outputPath_; }
    double outputQuality() const { return outputQuality_; }
    Size outputSize() const { return outputSize_; }
    Rect clipRect() const { return clipRect_; }

private:
    nlohmann::json width_, height_, clip_;  // null when absent
    bool isOverwrite_ = false;
    bool isClipValid_ = false;
    Format outputFormat_ = JPEG;
    int transform_ = 0;
    std::string inputPath_;
    std::string outputPath_;
    double outputQuality_ = 0.5;
    Size outputSize_;
    Rect clipRect_;
};
