#include "platform/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <iterator>

#include <plist/plist.h>

namespace platform {

namespace {

constexpr int kMaxDepth = 128;
constexpr std::uint64_t kCopiedExpansionSlack = 64ull << 20;

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else return false;
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Text the JSON form can hold and the library handles: UTF-8 without NUL
// (libplist measures keys and strings with strlen and asserts on a mismatch;
// JSON text that isn't UTF-8 throws when written out).
bool acceptableText(const std::string& s) { return s.find('\0') == std::string::npos && validUtf8(s); }

// XML the library may be given. libplist asserts on text holding NUL and
// recurses once per nesting level (a deep enough document overflows the
// stack), so both are refused here. XML has no NUL character at all; NUL
// padding after the document is tolerated. Nesting is counted on the
// container tags alone, before any parsing.
std::optional<std::size_t> checkedXMLLength(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && data[size - 1] == 0) --size;
    if (size == 0 || std::memchr(data, 0, size)) return std::nullopt;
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
            if (depth > 0) --depth;
            continue;
        }
        const void* end = std::memchr(data + name, '>', size - name);
        if (end && static_cast<const std::uint8_t*>(end)[-1] == '/') continue;  // <array/>
        if (++depth > kMaxDepth + 1) return std::nullopt;
    }
    return size;
}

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
            plist_array_append_item(arr, child);
        }
        return arr;
    }
    case nlohmann::json::value_t::object: {
        if (v.size() == 1 && v.contains("CF$UID") && v["CF$UID"].is_number_integer() && v["CF$UID"].get<int64_t>() >= 0)
            return plist_new_uid(v["CF$UID"].get<uint64_t>());
        if (v.size() == 1 && v.contains("$date") && v["$date"].is_number()) {
            double d = v["$date"].get<double>();
            if (!(d > -2147483648.0 && d < 2147483647.0)) return nullptr;  // outside this writer's date range
            auto sec = static_cast<int32_t>(d);
            return plist_new_date(sec, static_cast<int32_t>((d - sec) * 1e6));
        }
        plist_t dict = plist_new_dict();
        for (auto it = v.begin(); it != v.end(); ++it) {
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
        limits.maxExpandedBytes = std::min<std::uint64_t>(limits.maxExpandedBytes, kCopiedExpansionSlack + 4 * std::uint64_t{size});
        auto value = parseBinaryPropertyListValue(data, size, limits);
        if (!value) return std::nullopt;
        return plistToJSON(*value);
    }
    if (size > 0x7fffffff) return std::nullopt;
    auto length = checkedXMLLength(data, size);
    if (!length) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(*length), &root);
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

// ---- Tree form: strict binary reader, binary writer, conversions ----

namespace platform {

std::optional<std::int64_t> PlistValue::integer() const {
    if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
    if (auto p = std::get_if<std::uint64_t>(&v_)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
    if (auto p = std::get_if<double>(&v_)) {
        double d = *p;
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> PlistValue::unsignedInteger() const {
    if (auto p = std::get_if<std::uint64_t>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) {
        double d = *p;
        if (d >= 0 && d < 1.8446744073709552e19) return static_cast<std::uint64_t>(d);
        if (d < 0 && d > -9.2233720368547758e18) return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
        return std::nullopt;
    }
    auto i = integer();
    if (!i) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
}

std::optional<double> PlistValue::real() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<bool> PlistValue::boolean() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) return *p != 0;
    auto i = integer();
    if (!i) return std::nullopt;
    return *i != 0;
}

bool PlistValue::operator==(const PlistValue& other) const {
    if (v_.index() != other.v_.index()) return false;
    if (auto a = data()) {
        auto b = other.data();
        return *a == *b;
    }
    if (auto a = array()) return *a == *other.array();
    if (auto a = dict()) return *a == *other.dict();
    return v_ == other.v_;
}

namespace {

// UTF-8 <-> UTF-16 for string objects. Invalid input gives false.
bool utf8ToUtf16(const std::string& s, std::u16string& out) {
    out.clear();
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else return false;
        if (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::uint64_t readBE(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryReader {
public:
    BinaryReader(const std::uint8_t* data, std::size_t size, const PlistLimits& limits)
        : d_(data), size_(size), limits_(limits) {}

    std::optional<PlistValue> run() {
        if (!d_ || size_ < 8 + 1 + 32) return std::nullopt;
        if (std::memcmp(d_, "bplist00", 8) != 0) return std::nullopt;
        const std::uint8_t* t = d_ + size_ - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        std::uint64_t count = readBE(t + 8, 8);
        std::uint64_t top = readBE(t + 16, 8);
        std::uint64_t table = readBE(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
        end_ = size_ - 32;  // objects and the offset table lie before the trailer
        if (count == 0 || top >= count || table < 8 || table >= end_) return std::nullopt;
        if (count > (end_ - table) / offsetSize_) return std::nullopt;
        // Every object takes at least one byte between the header and the table.
        if (count > table - 8) return std::nullopt;
        if (refSize_ < 8 && count > (std::uint64_t{1} << (8 * refSize_))) return std::nullopt;
        table_ = table;
        count_ = count;
        state_.assign(count, 0);
        memo_.resize(count);
        expandedNodes_.assign(count, 0);
        expandedBytes_.assign(count, 0);
        expandedText_.assign(count, 0);
        auto v = object(top, 0);
        if (!v) return std::nullopt;
        return v;
    }

private:
    std::optional<std::uint64_t> offsetOf(std::uint64_t index) {
        std::uint64_t off = readBE(d_ + table_ + index * offsetSize_, offsetSize_);
        if (off < 8 || off >= table_) return std::nullopt;
        return off;
    }

    // Count for a marker's low nibble; 0xF means an integer object follows.
    bool readCount(std::uint64_t& pos, std::uint8_t nibble, std::uint64_t& count) {
        if (nibble != 0x0F) {
            count = nibble;
            return true;
        }
        if (pos >= table_) return false;
        std::uint8_t m = d_[pos++];
        if ((m & 0xF0) != 0x10) return false;
        unsigned n = 1u << (m & 0x0F);
        if (n > 8 || n > table_ - pos) return false;
        count = readBE(d_ + pos, n);
        pos += n;
        return true;
    }

    bool have(std::uint64_t pos, std::uint64_t count, std::uint64_t unit) const {
        if (pos > table_) return false;
        if (unit != 0 && count > (table_ - pos) / unit) return false;
        return true;
    }

    std::optional<PlistValue> object(std::uint64_t index, int depth) {
        if (index >= count_ || depth > limits_.maxDepth) return std::nullopt;
        if (state_[index] == 2) return memo_[index];
        if (state_[index] == 1) return std::nullopt;  // a reference cycle
        state_[index] = 1;
        auto v = decode(index, depth);
        if (!v) return std::nullopt;
        state_[index] = 2;
        memo_[index] = *v;
        return v;
    }

    bool account(std::uint64_t index, std::uint64_t nodes, std::uint64_t bytes, std::uint64_t text = 0) {
        if (nodes > limits_.maxExpandedNodes || bytes > limits_.maxExpandedBytes || text > limits_.maxExpandedTextBytes)
            return false;
        expandedNodes_[index] = nodes;
        expandedBytes_[index] = bytes;
        expandedText_[index] = text;
        return true;
    }
    // Adds a child's expansion to a container's running totals.
    bool add(std::uint64_t child, std::uint64_t& nodes, std::uint64_t& bytes, std::uint64_t& text) const {
        nodes += expandedNodes_[child];
        bytes += expandedBytes_[child];
        text += expandedText_[child];
        return nodes <= limits_.maxExpandedNodes && bytes <= limits_.maxExpandedBytes && text <= limits_.maxExpandedTextBytes;
    }

    std::optional<PlistValue> decode(std::uint64_t index, int depth) {
        auto off = offsetOf(index);
        if (!off) return std::nullopt;
        std::uint64_t pos = *off;
        std::uint8_t marker = d_[pos++];
        std::uint8_t high = marker & 0xF0, low = marker & 0x0F;
        switch (high) {
        case 0x00:
            if (marker == 0x08 || marker == 0x09) {
                account(index, 1, 0);
                return PlistValue(marker == 0x09);
            }
            return std::nullopt;
        case 0x10: {
            if (low > 4) return std::nullopt;
            unsigned n = 1u << low;
            if (!have(pos, n, 1)) return std::nullopt;
            account(index, 1, 0);
            if (n == 16) {
                // 128-bit integers: only the unsigned 64-bit range is kept.
                if (readBE(d_ + pos, 8) != 0) return std::nullopt;
                return PlistValue(readBE(d_ + pos + 8, 8));
            }
            std::uint64_t raw = readBE(d_ + pos, n);
            if (n == 8) return PlistValue(static_cast<std::int64_t>(raw));
            return PlistValue(static_cast<std::int64_t>(raw));
        }
        case 0x20: {
            if (low != 2 && low != 3) return std::nullopt;
            unsigned n = 1u << low;
            if (!have(pos, n, 1)) return std::nullopt;
            std::uint64_t raw = readBE(d_ + pos, n);
            double d;
            if (n == 4) {
                auto r32 = static_cast<std::uint32_t>(raw);
                float f;
                std::memcpy(&f, &r32, 4);
                d = f;
            } else {
                std::memcpy(&d, &raw, 8);
            }
            account(index, 1, 0);
            return PlistValue(d);
        }
        case 0x30: {
            if (marker != 0x33 || !have(pos, 8, 1)) return std::nullopt;
            std::uint64_t raw = readBE(d_ + pos, 8);
            double d;
            std::memcpy(&d, &raw, 8);
            account(index, 1, 0);
            return PlistValue(PlistDate{d});
        }
        case 0x40: {
            std::uint64_t n;
            if (!readCount(pos, low, n) || !have(pos, n, 1)) return std::nullopt;
            if (!account(index, 1, n)) return std::nullopt;
            return PlistValue(PlistBytes(d_ + pos, d_ + pos + n));
        }
        case 0x50: {
            std::uint64_t n;
            if (!readCount(pos, low, n) || !have(pos, n, 1)) return std::nullopt;
            if (!account(index, 1, n, n)) return std::nullopt;
            std::string s;
            s.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) appendUtf8(s, d_[pos + i]);  // Latin-1 beyond ASCII
            return PlistValue(std::move(s));
        }
        case 0x60: {
            std::uint64_t n;
            if (!readCount(pos, low, n) || !have(pos, n, 2)) return std::nullopt;
            if (!account(index, 1, n * 2, n * 2)) return std::nullopt;
            std::string s;
            s.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint32_t u = static_cast<std::uint32_t>(readBE(d_ + pos + 2 * i, 2));
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (i + 1 >= n) return std::nullopt;
                    std::uint32_t lo = static_cast<std::uint32_t>(readBE(d_ + pos + 2 * (i + 1), 2));
                    if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    return std::nullopt;
                }
                appendUtf8(s, u);
            }
            return PlistValue(std::move(s));
        }
        case 0x80: {
            unsigned n = low + 1u;
            if (!have(pos, n, 1)) return std::nullopt;
            account(index, 1, 0);
            return PlistValue(PlistUID{readBE(d_ + pos, n)});
        }
        case 0xA0: {
            std::uint64_t n;
            if (!readCount(pos, low, n) || !have(pos, n, refSize_)) return std::nullopt;
            PlistArray items;
            items.reserve(n);  // bounded by the bytes checked above
            std::uint64_t nodes = 1, bytes = 0, text = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t ref = readBE(d_ + pos + i * refSize_, refSize_);
                auto child = object(ref, depth + 1);
                if (!child || !add(ref, nodes, bytes, text)) return std::nullopt;
                items.push_back(std::move(*child));
            }
            if (!account(index, nodes, bytes, text)) return std::nullopt;
            return PlistValue(std::move(items));
        }
        case 0xD0: {
            std::uint64_t n;
            if (!readCount(pos, low, n) || n > (table_ - pos) / 2 || !have(pos, n * 2, refSize_)) return std::nullopt;
            PlistDict dict;
            std::uint64_t nodes = 1, bytes = 0, text = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t kref = readBE(d_ + pos + i * refSize_, refSize_);
                std::uint64_t vref = readBE(d_ + pos + (n + i) * refSize_, refSize_);
                auto key = object(kref, depth + 1);
                if (!key || !key->isString() || !add(kref, nodes, bytes, text)) return std::nullopt;
                auto value = object(vref, depth + 1);
                if (!value || !add(vref, nodes, bytes, text)) return std::nullopt;
                dict[*key->string()] = std::move(*value);
            }
            if (!account(index, nodes, bytes, text)) return std::nullopt;
            return PlistValue(std::move(dict));
        }
        default:
            return std::nullopt;
        }
    }

    const std::uint8_t* d_;
    std::size_t size_;
    PlistLimits limits_;
    std::uint64_t end_ = 0, table_ = 0, count_ = 0;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::vector<std::uint8_t> state_;  // 0 unseen, 1 being read, 2 done
    std::vector<std::optional<PlistValue>> memo_;
    std::vector<std::uint64_t> expandedNodes_, expandedBytes_, expandedText_;
};

// ---- Writer ----

unsigned bytesFor(std::uint64_t v) {
    if (v <= 0xFF) return 1;
    if (v <= 0xFFFF) return 2;
    if (v <= 0xFFFFFFFFull) return 4;
    return 8;
}

// Size of a marker with a count (inline up to 14, else an integer object).
std::uint64_t headerSize(std::uint64_t count) {
    if (count < 15) return 1;
    return 2 + bytesFor(count);
}

class BinaryWriter {
public:
    bool prepare(const PlistValue& root) {
        if (!collect(root, 0)) return false;
        refSize_ = bytesFor(nodes_.size() > 0 ? nodes_.size() - 1 : 0);
        std::uint64_t pos = 8;
        for (auto& n : nodes_) {
            pos += objectSize(n);
        }
        tableOffset_ = pos;
        offsetSize_ = bytesFor(pos);
        total_ = pos + nodes_.size() * offsetSize_ + 32;
        return true;
    }
    std::uint64_t total() const { return total_; }

    std::vector<std::uint8_t> write() {
        out_.reserve(total_);
        out_.insert(out_.end(), {'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<std::uint64_t> offsets;
        offsets.reserve(nodes_.size());
        for (auto& n : nodes_) {
            offsets.push_back(out_.size());
            emit(n);
        }
        for (auto off : offsets) put(off, offsetSize_);
        for (int i = 0; i < 6; ++i) out_.push_back(0);
        out_.push_back(static_cast<std::uint8_t>(offsetSize_));
        out_.push_back(static_cast<std::uint8_t>(refSize_));
        put(nodes_.size(), 8);
        put(0, 8);
        put(tableOffset_, 8);
        return std::move(out_);
    }

private:
    struct Node {
        const PlistValue* value;
        std::u16string utf16;  // for non-ASCII strings
        bool wide = false;
        std::vector<std::uint64_t> refs;  // children (dict: keys then values)
        std::vector<std::string> keyStore;
    };

    // Depth-first, the root is object 0. Dictionary keys are string objects.
    bool collect(const PlistValue& v, int depth) {
        if (depth > 512) return false;
        std::size_t index = nodes_.size();
        nodes_.push_back(Node{&v, {}, false, {}, {}});
        if (v.isNull()) return false;
        if (auto s = v.string()) return prepareString(index, *s);
        if (auto a = v.array()) {
            std::vector<std::uint64_t> refs;
            refs.reserve(a->size());
            for (const auto& item : *a) {
                refs.push_back(nodes_.size());
                if (!collect(item, depth + 1)) return false;
            }
            nodes_[index].refs = std::move(refs);
            return true;
        }
        if (auto d = v.dict()) {
            std::vector<std::uint64_t> keys, values;
            for (const auto& [k, item] : *d) {
                keys.push_back(nodes_.size());
                keyValues_.push_back(std::make_unique<PlistValue>(k));
                nodes_.push_back(Node{keyValues_.back().get(), {}, false, {}, {}});
                if (!prepareString(nodes_.size() - 1, k)) return false;
            }
            for (const auto& [k, item] : *d) {
                values.push_back(nodes_.size());
                if (!collect(item, depth + 1)) return false;
            }
            keys.insert(keys.end(), values.begin(), values.end());
            nodes_[index].refs = std::move(keys);
            return true;
        }
        return true;
    }

    bool prepareString(std::size_t index, const std::string& s) {
        bool ascii = true;
        for (unsigned char c : s)
            if (c >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) return true;
        std::u16string u;
        if (!utf8ToUtf16(s, u)) return false;
        nodes_[index].utf16 = std::move(u);
        nodes_[index].wide = true;
        return true;
    }

    std::uint64_t objectSize(const Node& n) const {
        const PlistValue& v = *n.value;
        if (v.isBool()) return 1;
        if (auto p = std::get_if<std::int64_t>(&v.storage())) return 1 + intSize(*p);
        if (std::holds_alternative<std::uint64_t>(v.storage())) return 1 + 16;
        if (v.isReal()) return 9;
        if (v.isDate()) return 9;
        if (auto u = v.uid()) return 1 + bytesFor(u->value);
        if (auto s = v.string()) {
            if (n.wide) return headerSize(n.utf16.size()) + 2 * n.utf16.size();
            return headerSize(s->size()) + s->size();
        }
        if (auto d = v.data()) return headerSize(d->size()) + d->size();
        if (v.array()) return headerSize(n.refs.size()) + n.refs.size() * refSize_;
        if (v.dict()) return headerSize(n.refs.size() / 2) + n.refs.size() * refSize_;
        return 0;
    }

    static unsigned intSize(std::int64_t v) {
        if (v < 0) return 8;
        unsigned b = bytesFor(static_cast<std::uint64_t>(v));
        return b == 8 ? 8 : b;
    }

    void put(std::uint64_t v, unsigned n) {
        for (int i = static_cast<int>(n) - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void marker(std::uint8_t high, std::uint64_t count) {
        if (count < 15) {
            out_.push_back(static_cast<std::uint8_t>(high | count));
            return;
        }
        out_.push_back(high | 0x0F);
        unsigned b = bytesFor(count);
        out_.push_back(static_cast<std::uint8_t>(0x10 | (b == 1 ? 0 : b == 2 ? 1 : b == 4 ? 2 : 3)));
        put(count, b);
    }

    void emit(const Node& n) {
        const PlistValue& v = *n.value;
        if (auto b = std::get_if<bool>(&v.storage())) {
            out_.push_back(*b ? 0x09 : 0x08);
        } else if (auto p = std::get_if<std::int64_t>(&v.storage())) {
            unsigned b = intSize(*p);
            out_.push_back(static_cast<std::uint8_t>(0x10 | (b == 1 ? 0 : b == 2 ? 1 : b == 4 ? 2 : 3)));
            put(static_cast<std::uint64_t>(*p), b);
        } else if (auto u = std::get_if<std::uint64_t>(&v.storage())) {
            out_.push_back(0x14);
            put(0, 8);
            put(*u, 8);
        } else if (auto r = std::get_if<double>(&v.storage())) {
            out_.push_back(0x23);
            std::uint64_t raw;
            std::memcpy(&raw, r, 8);
            put(raw, 8);
        } else if (auto dt = std::get_if<PlistDate>(&v.storage())) {
            out_.push_back(0x33);
            std::uint64_t raw;
            std::memcpy(&raw, &dt->seconds, 8);
            put(raw, 8);
        } else if (auto uid = v.uid()) {
            unsigned b = bytesFor(uid->value);
            out_.push_back(static_cast<std::uint8_t>(0x80 | (b - 1)));
            put(uid->value, b);
        } else if (auto s = v.string()) {
            if (n.wide) {
                marker(0x60, n.utf16.size());
                for (char16_t c : n.utf16) put(c, 2);
            } else {
                marker(0x50, s->size());
                out_.insert(out_.end(), s->begin(), s->end());
            }
        } else if (auto d = v.data()) {
            marker(0x40, d->size());
            out_.insert(out_.end(), d->begin(), d->end());
        } else if (v.array()) {
            marker(0xA0, n.refs.size());
            for (auto r : n.refs) put(r, refSize_);
        } else if (v.dict()) {
            marker(0xD0, n.refs.size() / 2);
            for (auto r : n.refs) put(r, refSize_);
        }
    }

    std::vector<Node> nodes_;
    std::vector<std::unique_ptr<PlistValue>> keyValues_;
    unsigned refSize_ = 1, offsetSize_ = 1;
    std::uint64_t tableOffset_ = 0, total_ = 0;
    std::vector<std::uint8_t> out_;
};

}  // namespace

std::optional<PlistValue> parseBinaryPropertyListValue(const std::uint8_t* data, std::size_t size,
                                                       const PlistLimits& limits) {
    try {
        return BinaryReader(data, size, limits).run();
    } catch (...) {
        return std::nullopt;  // allocation failure
    }
}

std::optional<PlistValue> parsePropertyListValue(const std::uint8_t* data, std::size_t size, const PlistLimits& limits) {
    if (!data || size == 0) return std::nullopt;
    if (size >= 6 && std::memcmp(data, "bplist", 6) == 0) return parseBinaryPropertyListValue(data, size, limits);
    auto json = parsePropertyList(data, size);
    if (!json) return std::nullopt;
    return plistFromJSON(*json);
}

std::optional<std::uint64_t> binaryPropertyListSize(const PlistValue& value) {
    try {
        BinaryWriter w;
        if (!w.prepare(value)) return std::nullopt;
        return w.total();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> writeBinaryPropertyList(const PlistValue& value) {
    try {
        BinaryWriter w;
        if (!w.prepare(value)) return std::nullopt;
        return w.write();
    } catch (...) {
        return std::nullopt;
    }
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
    if (auto d = value.dict()) {
        auto out = nlohmann::json::object();
        for (const auto& [k, item] : *d) out[k] = plistToJSON(item);
        return out;
    }
    return nullptr;
}

namespace {
std::optional<PlistValue> fromJSONValue(const nlohmann::json& v, int depth) {
    if (depth > 512) return std::nullopt;
    switch (v.type()) {
    case nlohmann::json::value_t::boolean: return PlistValue(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return PlistValue(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return PlistValue(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return PlistValue(v.get<double>());
    case nlohmann::json::value_t::string: return PlistValue(v.get<std::string>());
    case nlohmann::json::value_t::binary: return PlistValue(PlistBytes(v.get_binary().begin(), v.get_binary().end()));
    case nlohmann::json::value_t::array: {
        PlistArray a;
        for (const auto& item : v) {
            auto c = fromJSONValue(item, depth + 1);
            if (!c) return std::nullopt;
            a.push_back(std::move(*c));
        }
        return PlistValue(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        if (v.size() == 1 && v.contains("CF$UID") && v["CF$UID"].is_number_integer() && v["CF$UID"].get<std::int64_t>() >= 0)
            return PlistValue(PlistUID{v["CF$UID"].get<std::uint64_t>()});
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
