#pragma once
// Emptiness checks over property-list values read from stores other code may
// have written: a missing value, a value of another type and an empty value
// all count as empty.
#include <nlohmann/json.hpp>

namespace apsec {

class UTDIDCheckUtils {
public:
    static bool isDataEmpty(const nlohmann::json& v) { return !v.is_binary() || v.get_binary().empty(); }
    static bool isStringEmpty(const nlohmann::json& v) {
        return !v.is_string() || v.get_ref<const std::string&>().empty();
    }
    static bool isArrayEmpty(const nlohmann::json& v) { return !v.is_array() || v.empty(); }
    static bool isDictEmpty(const nlohmann::json& v) { return !v.is_object() || v.empty(); }
};

}  // namespace apsec
