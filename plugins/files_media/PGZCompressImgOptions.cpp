/*
 * Turns the options dictionary of one image request into typed fields, and later into an output
 * size and a crop rectangle. parseOptions comes first and resolves the paths, format, rotation and
 * quality, but keeps width, height and clip as raw JSON. Once the image is known, parseScaleSize
 * takes its upright size and parseClipSize the size after scaling and rotation. Both go through
 * parseWidth, which settles how a missing or unusable side is filled in.
 */
#include "plugins/files_media/PGZCompressImgOptions.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTMeasurement.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"

namespace {

using nlohmann::json;
namespace P = PGPluginParamHelper;

constexpr const char* kImagePrefix = "compressImg_";

// A number, or a text whose leading part (after blanks) is an integer, as an
// integer: "90" → 90, " 80abc" → 80, 45.7 → 45. Numbers past the int range
// are clamped.
std::optional<long long> integerValue(const json& v) {
    // Unsigned values are capped before the cast, since one above the signed maximum would turn
    // negative.
    if (v.is_number_integer()) return v.is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(
                                                                   v.get<std::uint64_t>(), std::numeric_limits<long long>::max()))
                                                             : v.get<long long>();
    if (v.is_number_float()) return P::toInt64(std::trunc(v.get<double>()));
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t i = s.find_first_not_of(" \t\n\r");
    if (i == std::string::npos) return std::nullopt;
    // from_chars takes a minus sign but no plus sign, so the plus is stepped over: "+90" gives 90.
    if (s[i] == '+') ++i;
    long long out = 0;
    const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), out);
    // No digits were read, as in "abc" or "-", so the option counts as absent and not as 0.
    if (end == s.data() + i) return std::nullopt;
    // from_chars leaves out at 0 on overflow, so the sign character decides which end of the range
    // is returned.
    if (ec == std::errc::result_out_of_range)
        return s[i] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    return out;
}

// A missing key becomes null JSON, which the number and type tests here treat like a wrong type.
json valueOf(const json& dict, const char* key) {
    const json* v = P::member(dict, key);
    return v ? *v : json();
}

std::string lowered(std::string s) { return platform::asciiLower(std::move(s)); }

}  // namespace

std::shared_ptr<PGZCompressImgOptions> PGZCompressImgOptions::parse(const json& options, const Context& context,
                                                                    const std::string& baseUrl) {
    auto out = std::make_shared<PGZCompressImgOptions>();
    out->parseOptions(options, context, baseUrl);
    return out;
}

void PGZCompressImgOptions::parseOptions(const json& options, const Context& context, const std::string& baseUrl) {
    if (!options.is_object()) return;
    // A src that starts with a slash is a system path already; any other is resolved against the
    // page's base URL.
    if (auto src = P::getStringFromDict(options, "src"); src && !src->empty())
        inputPath_ = (*src)[0] == '/' ? PTPathUtil::standardizingPath(*src)
                                      : PTPathUtil::h5Path2SysPath(*src, baseUrl, context);
    const json overwrite = valueOf(options, "overwrite");
    // true and nonzero numbers switch overwriting on. A text such as "true" does not.
    isOverwrite_ = overwrite.is_boolean() ? overwrite.get<bool>()
                                          : (overwrite.is_number() && overwrite.get<double>() != 0);
    // Without an input path the output path stays empty too, and the caller refuses the request.
    // The format is settled before the output path because a generated name takes its suffix from
    // it.
    if (!inputPath_.empty()) {
        parseFormat(options);
        const std::string suffix = outputFormat_ == PNG ? "png" : "jpg";
        // An empty dst gives an empty output path, which the caller refuses, while an absent dst
        // gets a fresh name in the app's document folder.
        if (auto dst = P::getStringFromDict(options, "dst"))
            outputPath_ = dst->empty() ? "" : PTPathUtil::absolutePath(*dst, kImagePrefix, suffix, isOverwrite_, context);
        else
            outputPath_ = PTPathUtil::uniqueNameInAppDocHasPrefix(kImagePrefix, suffix);
    }
    // Only the three quarter turns count; 45, 450 or -90 leave the rotation at 0.
    if (auto r = integerValue(valueOf(options, "rotate")); r && (*r == 90 || *r == 180 || *r == 270))
        transform_ = static_cast<int>(*r);
    if (auto q = integerValue(valueOf(options, "quality"))) {
        double quality = static_cast<double>(*q) / 100.0;
        // Quality is given in percent: 85 becomes 0.85, 150 becomes 1.0 and -5 becomes 0.001,
        // while 0 stays 0. An unreadable value leaves the default of 0.5.
        if (quality < 0) quality = 0.001;
        if (quality > 1) quality = 1.0;
        outputQuality_ = quality;
    }
    width_ = valueOf(options, g_slv_string_width);
    height_ = valueOf(options, g_slv_string_height);
    clip_ = valueOf(options, "clip");
}

void PGZCompressImgOptions::parseFormat(const json& options) {
    auto formatOf = [](const std::string& name) -> std::optional<Format> {
        const std::string n = lowered(name);
        if (n == "png") return PNG;
        if (n == "jpg" || n == "jpeg") return JPEG;
        return std::nullopt;
    };
    outputFormat_ = JPEG;
    if (auto f = P::getStringFromDict(options, "format")) {
        if (auto format = formatOf(*f)) {
            outputFormat_ = *format;
            return;
        }
    }
    if (auto format = formatOf(PTPathUtil::pathExtension(inputPath_))) outputFormat_ = *format;
}

void PGZCompressImgOptions::parseScaleSize(Size size) {
    // With no usable width or height the image keeps its own size. The empty Size is not looked at
    // because overflow is false.
    outputSize_ = parseWidth(width_, height_, size, size, Size{}, false);
}

void PGZCompressImgOptions::parseClipSize(Size size) {
    // The whole image is the crop until a clip dictionary says otherwise, so a request without one
    // is valid.
    isClipValid_ = true;
    clipRect_ = Rect{0, 0, size.width, size.height};
    if (!clip_.is_object()) return;
    auto measured = [&](const char* key, double reference) {
        const json* v = P::member(clip_, key);
        return v ? PT_Parse_GetMeasurement(*v, reference) : 0.0;
    };
    const double left = measured(g_slv_string_left, size.width);
    const double top = measured(g_slv_string_top, size.height);
    // The origin must lie inside the image: in one 100 wide, left 99 is accepted and left 100 is
    // not. clipRect_ still holds the whole image then, so isClipValid has to be asked first.
    if (left < 0 || top < 0 || left >= size.width || top >= size.height) {
        isClipValid_ = false;
        return;
    }
    // What remains right of and below the origin is both the default cut and the largest a
    // measured side may be. Percentages still refer to the full size. With 400 x 300 and left 100,
    // a width of 350 is above the remaining 300 and is not usable.
    const Size rest{size.width - left, size.height - top};
    const Size cut = parseWidth(valueOf(clip_, g_slv_string_width), valueOf(clip_, g_slv_string_height), size, rest,
                                rest, true);
    clipRect_ = Rect{left, top, cut.width, cut.height};
}

PGZCompressImgOptions::Size PGZCompressImgOptions::parseWidth(const json& width, const json& height, Size size,
                                                              Size defaultSize, Size overflowSize, bool overflow) {
    double w = PT_Parse_GetMeasurement(width, size.width);
    // A measurement of -1 marks the side as unusable. This is tested before the next line replaces
    // it with the full side.
    const bool widthUsable = w != -1 && (!overflow || w <= overflowSize.width);
    if (w <= 0) w = size.width;
    double h = PT_Parse_GetMeasurement(height, size.height);
    const bool heightMeasured = h != -1;
    if (h <= 0) h = size.height;
    const bool heightUsable = heightMeasured && (!overflow || h <= overflowSize.height);
    if (widthUsable && heightUsable) return {w, h};
    // The other side follows the image's aspect: 4000 x 3000 with only width 1000 gives 1000 x
    // 750. The test for zero avoids a division by zero on an empty image.
    if (widthUsable) return {w, size.width > 0 ? size.height * w / size.width : 0};
    if (heightUsable) return {size.height > 0 ? size.width * h / size.height : 0, h};
    return defaultSize;
}
