/*
 * Turns a JSON number or text into a length, with -1 as the one failure value. Text is trimmed,
 * its unit is taken off, and the remainder must then read whole as a number.
 */
#include "host/PTMeasurement.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr double kFailed = -1;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The whole of `s` as a finite number of 0 or more.
bool readLength(std::string_view s, double& out) {
    if (s.empty()) return false;
    double v = 0;
    // from_chars ignores the locale and skips no spaces, so "50 %" fails once its % is removed;
    // the end check refuses "12abc".
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    // from_chars also accepts "inf" and "nan", which are refused here.
    if (!std::isfinite(v) || v < 0) return false;
    out = v;
    return true;
}

}  // namespace

double PT_Parse_GetMeasurement(const nlohmann::json& value, double reference) {
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) && v >= 0 ? v : kFailed;
    }
    if (!value.is_string()) return kFailed;
    std::string_view text = trimmed(value.get_ref<const std::string&>());
    double v = 0;
    if (text.ends_with('%')) {
        text.remove_suffix(1);
        if (!readLength(text, v) || !std::isfinite(reference) || reference < 0) return kFailed;
        // "50%" of 320 gives 160; a huge percentage can overflow to infinity, hence the check that
        // follows.
        const double measured = reference * v / 100.0;
        return std::isfinite(measured) ? measured : kFailed;
    }
    if (text.ends_with("px")) text.remove_suffix(2);
    return readLength(text, v) ? v : kFailed;
}
