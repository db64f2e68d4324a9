#include "platform/PropertyList.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <plist/plist.h>

namespace platform {

namespace {

constexpr int kMaxDepth = 128;

bool toJSON(plist_t node, nlohmann::json& out, int depth) {
    if (!node || depth > kMaxDepth) return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out = b != 0;
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // This libplist keeps every integer as 64 bits; the top half of the
        // range is how negative values come back.
        if (v > static_cast<uint64_t>(INT64_MAX)) out = static_cast<int64_t>(v);
        else out = v;
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        out = d;
        return true;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        out = s ? std::string(s) : std::string();
        free(s);
        return true;
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* p = plist_get_data_ptr(node, &len);
        out = nlohmann::json::binary(std::vector<std::uint8_t>(p, p + len));
        return true;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        out = nlohmann::json{{"$date", sec + usec / 1e6}};
        return true;
    }
    case PLIST_ARRAY: {
        out = nlohmann::json::array();
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            nlohmann::json item;
            if (!toJSON(plist_array_get_item(node, i), item, depth + 1)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }
    case PLIST_DICT: {
        out = nlohmann::json::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            nlohmann::json item;
            if (!toJSON(value, item, depth + 1)) {
                free(key);
                ok = false;
                break;
            }
            out[key ? key : ""] = std::move(item);
            free(key);
        }
        free(it);
        return ok;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        out = nlohmann::json{{"CF$UID", v}};
        return true;
    }
    default:
        return false;
    }
}

plist_t fromJSON(const nlohmann::json& v, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (v.type()) {
    case nlohmann::json::value_t::boolean: return plist_new_bool(v.get<bool>());
    case nlohmann::json::value_t::number_integer: {
        auto i = v.get<int64_t>();
        return plist_new_uint(static_cast<uint64_t>(i));
    }
    case nlohmann::json::value_t::number_unsigned: return plist_new_uint(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return plist_new_real(v.get<double>());
    case nlohmann::json::value_t::string: return plist_new_string(v.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::binary: {
        const auto& b = v.get_binary();
        return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case nlohmann::json::value_t::array: {
        plist_t arr = plist_new_array();
        for (const auto& item : v) {
            plist_t child = fromJSON(item, depth + 1);
            if (!child) {
                plist_free(arr);
                return nullptr;
            }
            plist_array_append_item(arr, child);
        }
        return arr;
    }
    case nlohmann::json::value_t::object: {
        if (v.size() == 1 && v.contains("CF$UID") && v["CF$UID"].is_number_unsigned())
            return plist_new_uid(v["CF$UID"].get<uint64_t>());
        if (v.size() == 1 && v.contains("$date") && v["$date"].is_number()) {
            double d = v["$date"].get<double>();
            auto sec = static_cast<int32_t>(d);
            return plist_new_date(sec, static_cast<int32_t>((d - sec) * 1e6));
        }
        plist_t dict = plist_new_dict();
        for (auto it = v.begin(); it != v.end(); ++it) {
            plist_t child = fromJSON(it.value(), depth + 1);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().c_str(), child);
        }
        return dict;
    }
    default:
        return nullptr;  // null has no property-list form
    }
}

}  // namespace

std::optional<nlohmann::json> parsePropertyList(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0 || size > 0x7fffffff) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &root);
    if (!root) return std::nullopt;
    nlohmann::json out;
    bool ok = toJSON(root, out, 0);
    plist_free(root);
    if (!ok) return std::nullopt;
    return out;
}

std::optional<nlohmann::json> readPropertyListFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parsePropertyList(bytes);
}

std::optional<std::vector<std::uint8_t>> writeBinaryPropertyList(const nlohmann::json& value) {
    plist_t root = fromJSON(value, 0);
    if (!root) return std::nullopt;
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &out, &len);
    plist_free(root);
    if (!out) return std::nullopt;
    std::vector<std::uint8_t> bytes(out, out + len);
    free(out);
    return bytes;
}

std::optional<std::string> writeXMLPropertyList(const nlohmann::json& value) {
    plist_t root = fromJSON(value, 0);
    if (!root) return std::nullopt;
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &out, &len);
    plist_free(root);
    if (!out) return std::nullopt;
    std::string text(out, len);
    free(out);
    return text;
}

}  // namespace platform
