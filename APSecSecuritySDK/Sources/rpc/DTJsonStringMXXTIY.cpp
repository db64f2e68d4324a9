#include "APSecSecuritySDK/Sources/rpc/DTJsonStringMXXTIY.hpp"

#include <cstdio>

#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"

namespace apsec {

std::string DTJsonStringMXXTIY::toJSONString(double secondsSince1970) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", secondsSince1970);
    std::string text = buf;
    const auto point = text.find('.');
    if (point == std::string::npos) return text;
    if (text.size() - point - 1 >= 4) text.resize(point + 4);
    text.erase(point, 1);
    // Dates before 1.0 s would start with zeros ("0500"), which JSON does
    // not read as a number: keep the digits from the first significant one.
    const std::size_t digits = text[0] == '-' ? 1 : 0;
    std::size_t first = digits;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    text.erase(digits, first - digits);
    if (text == "-0") text = "0";
    return text;
}

double DTJsonStringMXXTIY::dateFromJSONString(std::string_view text) { return textDoubleValue(text) / 1000.0; }

}  // namespace apsec
