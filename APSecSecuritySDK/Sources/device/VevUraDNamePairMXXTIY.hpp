#pragma once
#include <string>

namespace apsec {

// A name and its pinyin reading.
struct VevUraDNamePairMXXTIY {
    std::string name;
    std::string pinyin;
};

}  // namespace apsec
