/*
 * Builds a rectangle from a JSON dictionary, measuring each side against the matching side of the
 * reference size. One failed side fails the whole rectangle.
 */
#include "host/PGPluginParamHelper.hpp"
#include "host/PTMeasurement.hpp"

namespace PGPluginParamHelper {

platform::CGRect getValueFromJSRect(const json& value, const platform::CGSize& reference, bool* error) {
    auto fail = [&] {
        if (error) *error = true;
        return platform::CGRect{};
    };
    if (error) *error = false;
    if (!value.is_object()) return fail();
    auto read = [&](const char* key, double ref, double fallback, bool& ok) {
        auto it = value.find(key);
        // An explicit null counts as a missing key.
        if (it == value.end() || it->is_null()) return fallback;
        const double v = PT_Parse_GetMeasurement(*it, ref);
        if (v < 0) ok = false;
        return v;
    };
    bool ok = true;
    const double left = read("left", reference.width, 0, ok);
    const double top = read("top", reference.height, 0, ok);
    // Needs left to be read first: with a reference width of 320 and left 20 the default is 300;
    // with left 400 it is 0.
    const double width = read("width", reference.width, std::max(0.0, reference.width - left), ok);
    const double height = read("height", reference.height, std::max(0.0, reference.height - top), ok);
    if (!ok) return fail();
    return platform::CGRectMake(left, top, width, height);
}

}  // namespace PGPluginParamHelper
