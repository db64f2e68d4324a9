#pragma once
// Where the component's findings surface: errors become error log lines;
// plain notices go nowhere.
#include <string>

namespace apsec {

class ASSDemoHelper {
public:
    static void presentErrorOnDemo(const std::string& text);
    static void presentStringOnDemo(const std::string& text);
    static void presentStringOnDemo(const std::string& text, const std::string& detail);
};

}  // namespace apsec
