/*
 * Converts property lists between bytes, JSON and PlistValue trees. Parsing branches on the
 * "bplist" prefix: binary input goes to the strict reader and, when JSON is wanted, through
 * plistToJSON; other input is screened by checkedXMLLength, parsed by libplist and turned into
 * JSON by toJSON. Writing runs the other way, with fromJSON building a libplist tree that is then
 * serialized. The converters share one convention, single-key objects for references and dates, so
 * a change to it must be made in all of them.
 */
#include "platform/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <iterator>

#include <plist/plist.h>

#include "platform/Utf8.hpp"

namespace platform {

namespace {

constexpr int kPlistMaxDepth = 128;
constexpr std::uint64_t kCopiedExpansionSlack = 64ull << 20;

// Text the JSON form can hold and the library handles: UTF-8 without NUL
// (libplist measures keys and strings with strlen and asserts on a mismatch;
// JSON text that isn't UTF-8 throws when written out).
bool acceptableText(const std::string& s) { return s.find('\0') == std::string::npos && isValidUTF8(s); }

// XML the library may be given. libplist asserts on text holding NUL and
// recurses once per nesting level (a deep enough document overflows the
// stack), so both are refused here. XML has no NUL character at all; NUL
// padding after the document is tolerated. Nesting is counted on the
// container tags alone, before any parsing.
std::optional<std::size_t> checkedXMLLength(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && data[size - 1] == 0) --size;
    // Once the padding is cut, a single NUL left anywhere refuses the document. That includes
    // UTF-16 XML, where ASCII characters carry a zero byte.
    if (size == 0 || std::memchr(data, 0, size)) return std::nullopt;
    // A name matches only when a delimiter or the end of the input follows, so "dictionary" isn't
    // taken for "dict".
    auto tagIs = [&](std::size_t pos, const char* name) {
        const std::size_t n = std::strlen(name);
        if (pos + n > size || std::memcmp(data + pos, name, n) != 0) return false;
        if (pos + n == size) return true;
        const auto c = data[pos + n];
        return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    int depth = 0;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != '<') continue;
        const bool closing = data[i + 1] == '/';
        const std::size_t name = i + (closing ? 2 : 1);
        if (!tagIs(name, "array") && !tagIs(name, "dict")) continue;
        if (closing) {
            // Stray closing tags stop at zero; a negative depth would let later opening tags nest
            // deeper than the cap.
            if (depth > 0) --depth;
            continue;
        }
        const void* end = std::memchr(data + name, '>', size - name);
        // An empty element has no closing tag to bring the depth back down, so it isn't counted.
        if (end && static_cast<const std::uint8_t*>(end)[-1] == '/') continue;  // <array/>
        // The root container counts as 1 here but has depth 0 in toJSON, hence the + 1: 129 nested
        // containers pass in both, and the 130th is refused.
        if (++depth > kPlistMaxDepth + 1) return std::nullopt;
    }
    return size;
}

// Fills `out` from a node that stays owned by the caller. On false, `out` may be partly filled and
// has to be dropped.
bool toJSON(plist_t node, nlohmann::json& out, int depth) {
    if (!node || depth > kPlistMaxDepth) return false;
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
        // The length-aware getter: the copying one aborts on text holding NUL.
        uint64_t len = 0;
        const char* s = plist_get_string_ptr(node, &len);
        std::string text = s ? std::string(s, len) : std::string();
        if (!acceptableText(text)) return false;
        out = std::move(text);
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
        // Seconds and microseconds join into one real: 10 and 500000 give 10.5.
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
            // The key comes back as an allocated copy owned by this loop, so each way out frees
            // it. A null value marks the end of the dictionary.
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
            std::string name = key ? key : "";
            if (!acceptableText(name)) {
                free(key);
                ok = false;
                break;
            }
            out[name] = std::move(item);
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

// Returns a new tree that the caller must free. Null means failure, and whatever was built up to
// then has already been freed.
plist_t fromJSON(const nlohmann::json& v, int depth) {
    if (depth > kPlistMaxDepth) return nullptr;
    switch (v.type()) {
    case nlohmann::json::value_t::boolean: return plist_new_bool(v.get<bool>());
    case nlohmann::json::value_t::number_integer: {
        auto i = v.get<int64_t>();
        // A negative number passes as its 64-bit pattern: -1 goes in as 2^64-1, which toJSON turns
        // back into -1.
        return plist_new_uint(static_cast<uint64_t>(i));
    }
    case nlohmann::json::value_t::number_unsigned: return plist_new_uint(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return plist_new_real(v.get<double>());
    case nlohmann::json::value_t::string: {
        // The library keeps text NUL-terminated: such text would be cut short.
        const auto& text = v.get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos) return nullptr;
        return plist_new_string(text.c_str());
    }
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
            // The array owns the child from here on, so freeing `arr` after a later failure frees
            // this child too.
            plist_array_append_item(arr, child);
        }
        return arr;
    }
    case nlohmann::json::value_t::object: {
        // Only a lone key with a non-negative integer makes a reference: {"CF$UID": 3} does, while
        // -1 or a second key gives an ordinary dictionary.
        if (v.size() == 1 && v.contains("CF$UID") && v["CF$UID"].is_number_integer() && v["CF$UID"].get<int64_t>() >= 0)
            return plist_new_uid(v["CF$UID"].get<uint64_t>());
        if (v.size() == 1 && v.contains("$date") && v["$date"].is_number()) {
            double d = v["$date"].get<double>();
            // The negated test refuses NaN as well, and what passes fits int32_t once truncated.
            if (!(d > -2147483648.0 && d < 2147483647.0)) return nullptr;  // outside this writer's date range
            auto sec = static_cast<int32_t>(d);
            // The cast truncates toward zero, so the fraction keeps the sign: -1.25 splits into -1
            // and -250000, which sum to -1.25 again.
            return plist_new_date(sec, static_cast<int32_t>((d - sec) * 1e6));
        }
        plist_t dict = plist_new_dict();
        for (auto it = v.begin(); it != v.end(); ++it) {
            // c_str() would cut a key at its NUL, so such a key fails the whole dictionary just as
            // an unconvertible value does.
            plist_t child = it.key().find('\0') == std::string::npos ? fromJSON(it.value(), depth + 1) : nullptr;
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
    if (!data || size == 0) return std::nullopt;
    if (size >= 6 && std::memcmp(data, "bplist", 6) == 0) {
        // The JSON form copies every payload once per reference, so shared
        // payloads may expand only a little beyond the input itself.
        PlistLimits limits;
        // The tighter bound wins: a 1 MiB input may expand to 64 + 4 = 68 MiB, or to the default
        // limit if that is lower.
        limits.maxExpandedBytes = std::min<std::uint64_t>(limits.maxExpandedBytes, kCopiedExpansionSlack + 4 * std::uint64_t{size});
        auto value = parseBinaryPropertyListValue(data, size, limits);
        if (!value) return std::nullopt;
        return plistToJSON(*value);
    }
    // The library takes a 32-bit length; this bound keeps the cast below from truncating.
    if (size > 0x7fffffff) return std::nullopt;
    auto length = checkedXMLLength(data, size);
    if (!length) return std::nullopt;
    plist_t root = nullptr;
    // Passes the length without the NUL padding. `root` stays null when nothing could be parsed,
    // and that is what decides success.
    plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(*length), &root);
    if (!root) return std::nullopt;
    nlohmann::json out;
    bool ok = toJSON(root, out, 0);
    plist_free(root);
    if (!ok) return std::nullopt;
    return out;
}

// A file that can't be opened and an empty one both give nullopt, the latter because
// parsePropertyList refuses size 0.
std::optional<nlohmann::json> readPropertyListFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parsePropertyList(bytes);
}

// Gives nullopt when fromJSON refuses any part of the tree: a null, text or a key holding NUL, a
// date out of range, or nesting past kPlistMaxDepth.
std::optional<std::vector<std::uint8_t>> writeBinaryPropertyList(const nlohmann::json& value) {
    plist_t root = fromJSON(value, 0);
    if (!root) return std::nullopt;
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &out, &len);
    // The serialized bytes are in a buffer of their own, so the tree can go first; that buffer is
    // freed once copied.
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

// `limits` bounds binary input only. XML takes the route through JSON, under the size and depth
// caps of parsePropertyList.
std::optional<PlistValue> parsePropertyListValue(const std::uint8_t* data, std::size_t size, const PlistLimits& limits) {
    if (!data || size == 0) return std::nullopt;
    if (size >= 6 && std::memcmp(data, "bplist", 6) == 0) return parseBinaryPropertyListValue(data, size, limits);
    auto json = parsePropertyList(data, size);
    if (!json) return std::nullopt;
    return plistFromJSON(*json);
}

nlohmann::json plistToJSON(const PlistValue& value) {
    const auto& s = value.storage();
    if (auto b = std::get_if<bool>(&s)) return *b;
    if (auto i = std::get_if<std::int64_t>(&s)) return *i;
    if (auto u = std::get_if<std::uint64_t>(&s)) return *u;
    if (auto r = std::get_if<double>(&s)) return *r;
    if (auto str = value.string()) return *str;
    if (auto d = value.data()) return nlohmann::json::binary(*d);
    if (auto uid = value.uid()) return nlohmann::json{{"CF$UID", uid->value}};
    if (auto dt = std::get_if<PlistDate>(&s)) return nlohmann::json{{"$date", dt->seconds}};
    if (auto a = value.array()) {
        auto out = nlohmann::json::array();
        for (const auto& item : *a) out.push_back(plistToJSON(item));
        return out;
    }
    // A dictionary whose sole entry is CF$UID with integer 3 gives the same JSON as a UID of 3, so
    // plistFromJSON brings it back as a reference.
    if (auto d = value.dict()) {
        auto out = nlohmann::json::object();
        for (const auto& [k, item] : *d) out[k] = plistToJSON(item);
        return out;
    }
    // A null value becomes JSON null, which plistFromJSON and both writers refuse.
    return nullptr;
}

namespace {
std::optional<PlistValue> fromJSONValue(const nlohmann::json& v, int depth) {
    // Looser than kPlistMaxDepth, so a tree accepted here can be too deep to write: 200 nested
    // arrays convert, but the writers return nullopt for them.
    if (depth > 512) return std::nullopt;
    switch (v.type()) {
    case nlohmann::json::value_t::boolean: return PlistValue(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return PlistValue(v.get<std::int64_t>());
    // The constructor stores values up to INT64_MAX as signed. Equality compares kinds first, so
    // without this a 5 held as unsigned JSON would differ from a signed 5.
    case nlohmann::json::value_t::number_unsigned: return PlistValue(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return PlistValue(v.get<double>());
    case nlohmann::json::value_t::string: return PlistValue(v.get<std::string>());
    case nlohmann::json::value_t::binary: return PlistValue(PlistBytes(v.get_binary().begin(), v.get_binary().end()));
    case nlohmann::json::value_t::array: {
        PlistArray a;
        for (const auto& item : v) {
            auto c = fromJSONValue(item, depth + 1);
            // One child that can't be converted fails the whole tree, rather than leaving a gap
            // that would shift later indexes.
            if (!c) return std::nullopt;
            a.push_back(std::move(*c));
        }
        return PlistValue(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        if (v.size() == 1 && v.contains("CF$UID") && v["CF$UID"].is_number_integer() && v["CF$UID"].get<std::int64_t>() >= 0)
            return PlistValue(PlistUID{v["CF$UID"].get<std::uint64_t>()});
        // Needs no range check, unlike fromJSON: PlistDate keeps the number as a double instead of
        // splitting it into 32-bit parts.
        if (v.size() == 1 && v.contains("$date") && v["$date"].is_number())
            return PlistValue(PlistDate{v["$date"].get<double>()});
        PlistDict d;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto c = fromJSONValue(it.value(), depth + 1);
            if (!c) return std::nullopt;
            d[it.key()] = std::move(*c);
        }
        return PlistValue(std::move(d));
    }
    default: return std::nullopt;
    }
}
}  // namespace

std::optional<PlistValue> plistFromJSON(const nlohmann::json& value) { return fromJSONValue(value, 0); }

}  // namespace platform
