#pragma once
// Dates on the RPC wire: whole milliseconds since 1970 as decimal text.
#include <optional>
#include <string>
#include <string_view>

namespace apsec {

class DTJsonStringMXXTIY {
public:
    // The seconds written with six decimals, cut three digits after the
    // point, the point removed: 1.5 s gives "1500", 2.2505 s "2250".
    // Leading zeros are dropped (0.5 s gives "500", 0 s "0").
    static std::string toJSONString(double secondsSince1970);
    // Text of milliseconds (its floating value) back to seconds.
    static double dateFromJSONString(std::string_view text);
};

}  // namespace apsec
