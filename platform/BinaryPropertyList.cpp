/*
 * Converts between PlistValue trees and the "bplist00" byte layout: an 8-byte header, the objects,
 * a table of their offsets, and a 32-byte trailer that says where the table is. Reading starts at
 * the trailer, then decodes recursively from the root, remembering each finished object so that
 * later references reuse it. Writing takes two passes: the tree is first flattened into a numbered
 * list and measured, then emitted in that order. Sizes computed in the first pass go into the
 * output, so the measuring and emitting code must agree byte for byte. Failures of either
 * direction come back as nullopt.
 */
#include "platform/BinaryPropertyList.hpp"

#include <cstring>

#include "platform/Utf8.hpp"

namespace platform {

namespace {

// UTF-16 for string objects; `s` has already passed isValidUTF8.
std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    // A UTF-8 string never has fewer bytes than its UTF-16 form has units, so this one reservation
    // is enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte alone gives the number of continuation bytes, and the loop below reads
        // that many without a bounds check. That is why the text must be validated first. For 0xE2
        // 0x82 0xAC, extra is 2, the mask 0x0F leaves 2, and the result is 0x20AC.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        std::uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        if (cp >= 0x10000) {
            // Code points past 0xFFFF need a surrogate pair. 0x1F600 becomes 0xF600 here, which
            // splits into 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

// Picks the shortest UTF-8 form by range. It doesn't look for surrogates, so the UTF-16 branch of
// decode() joins or rejects them before calling.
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

// Big-endian, as are the integers of the format. The caller must have checked that n bytes are
// there.
std::uint64_t readBE(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Decodes one input, with run() as the entry point. run() checks the trailer and sizes the
// per-object vectors, and the other methods rely on both. Objects are addressed by their index in
// the offset table, and object() is the way in for each reference, so the index, depth and cycle
// checks sit in one place.
class BinaryReader {
public:
    BinaryReader(const std::uint8_t* data, std::size_t size, const PlistLimits& limits)
        : d_(data), size_(size), limits_(limits) {}

    std::optional<PlistValue> run() {
        // The smallest size accepted is 41 bytes: header, one object byte and trailer. Without
        // this check the trailer pointer below could fall before the data.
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
        // Dividing instead of multiplying keeps a huge declared count from overflowing. This also
        // proves that each table entry lies before the trailer, so offsetOf() can read entries
        // unchecked.
        if (count > (end_ - table) / offsetSize_) return std::nullopt;
        // Every object takes at least one byte between the header and the table.
        if (count > table - 8) return std::nullopt;
        // Each object must be reachable by a reference of refSize_ bytes: with one byte, at most
        // 256 objects. Width 8 is left out because shifting a 64-bit value by 64 is undefined.
        if (refSize_ < 8 && count > (std::uint64_t{1} << (8 * refSize_))) return std::nullopt;
        table_ = table;
        count_ = count;
        // These allocations follow the count checks above, so their size is bounded by the length
        // of the input.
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
        // The index must already be below count_, which object() ensures. An accepted offset
        // points between the header and the table, so the marker byte there can be read.
        std::uint64_t off = readBE(d_ + table_ + index * offsetSize_, offsetSize_);
        if (off < 8 || off >= table_) return std::nullopt;
        return off;
    }

    // Count for a marker's low nibble; 0xF means an integer object follows.
    bool readCount(std::uint64_t& pos, std::uint8_t nibble, std::uint64_t& count) {
        // Counts up to 14 sit in the nibble itself. For 0x5F 0x10 0x14 the nibble is 0xF, the next
        // byte announces a one-byte integer, and the count is 20. On return pos is at the first
        // payload byte.
        if (nibble != 0x0F) {
            count = nibble;
            return true;
        }
        if (pos >= table_) return false;
        std::uint8_t m = d_[pos++];
        if ((m & 0xF0) != 0x10) return false;
        unsigned n = 1u << (m & 0x0F);
        // Compares with the space left rather than adding to pos, so nothing can wrap. Counts in a
        // 16-byte integer are rejected.
        if (n > 8 || n > table_ - pos) return false;
        count = readBE(d_ + pos, n);
        pos += n;
        return true;
    }

    // Tells whether count items of unit bytes fit between pos and the offset table. The division
    // matters: with count 2^63 and unit 2, a product would wrap to 0 and pass.
    bool have(std::uint64_t pos, std::uint64_t count, std::uint64_t unit) const {
        if (pos > table_) return false;
        if (unit != 0 && count > (table_ - pos) / unit) return false;
        return true;
    }

    std::optional<PlistValue> object(std::uint64_t index, int depth) {
        if (index >= count_ || depth > limits_.maxDepth) return std::nullopt;
        // A finished object is returned as a copy of its memo, so a widely shared object is
        // decoded once.
        if (state_[index] == 2) return memo_[index];
        if (state_[index] == 1) return std::nullopt;  // a reference cycle
        // Set before decoding, so that a container reached again through its own children finds
        // state 1 and fails. A failed decode leaves the state at 1, which does no harm because the
        // failure ends the whole parse.
        state_[index] = 1;
        auto v = decode(index, depth);
        if (!v) return std::nullopt;
        state_[index] = 2;
        memo_[index] = *v;
        return v;
    }

    // Records what an object costs when fully expanded, for its parents to add up. Memoised
    // objects keep these totals, so sharing can't hide growth: an array of ten references to one
    // boolean counts 11 nodes, and an array of ten references to that array counts 111, though the
    // input has three objects.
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
        // The child must have been read by object() first, which checks its index and fills in its
        // totals. Checking after each child stops an oversized container early, before the
        // remaining references are followed.
        nodes += expandedNodes_[child];
        bytes += expandedBytes_[child];
        text += expandedText_[child];
        return nodes <= limits_.maxExpandedNodes && bytes <= limits_.maxExpandedBytes && text <= limits_.maxExpandedTextBytes;
    }

    // The high nibble of the marker selects the type, and the low nibble gives a size or count.
    // Each branch checks that its payload ends before the table before reading it. Container
    // branches call object() again one level deeper.
    std::optional<PlistValue> decode(std::uint64_t index, int depth) {
        auto off = offsetOf(index);
        if (!off) return std::nullopt;
        std::uint64_t pos = *off;
        std::uint8_t marker = d_[pos++];
        std::uint8_t high = marker & 0xF0, low = marker & 0x0F;
        switch (high) {
        case 0x00:
            // Just false (0x08) and true (0x09) are accepted from this group. Null and fill bytes
            // make the parse fail.
            if (marker == 0x08 || marker == 0x09) {
                account(index, 1, 0);
                return PlistValue(marker == 0x09);
            }
            return std::nullopt;
        case 0x10: {
            // The low nibble is the power of two of the width: 0 means 1 byte, 4 means 16.
            if (low > 4) return std::nullopt;
            unsigned n = 1u << low;
            if (!have(pos, n, 1)) return std::nullopt;
            account(index, 1, 0);
            if (n == 16) {
                // 128-bit integers: only the unsigned 64-bit range is kept.
                if (readBE(d_ + pos, 8) != 0) return std::nullopt;
                return PlistValue(readBE(d_ + pos + 8, 8));
            }
            // Widths below 8 are zero-extended, so a one-byte 0xFF reads as 255. A negative number
            // needs the 8-byte form, which intSize() in the writer respects.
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
                // Four-byte reals are widened to double. The writer has just the 8-byte form, so
                // such a value grows from 5 to 9 bytes when written again.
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
            // Checked before the bytes are taken, so data over the limit is refused without
            // building the value.
            if (!account(index, 1, n)) return std::nullopt;
            return PlistValue(PlistBytes(d_ + pos, d_ + pos + n));
        }
        case 0x50: {
            std::uint64_t n;
            if (!readCount(pos, low, n) || !have(pos, n, 1)) return std::nullopt;
            if (!account(index, 1, n, n)) return std::nullopt;
            std::string s;
            s.reserve(n);
            // Bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
            for (std::uint64_t i = 0; i < n; ++i) appendUtf8(s, d_[pos + i]);  // Latin-1 beyond ASCII
            return PlistValue(std::move(s));
        }
        case 0x60: {
            std::uint64_t n;
            // The count is in UTF-16 units, hence the unit of 2. Passing this check also means
            // that n * 2 below can't overflow.
            if (!readCount(pos, low, n) || !have(pos, n, 2)) return std::nullopt;
            if (!account(index, 1, n * 2, n * 2)) return std::nullopt;
            std::string s;
            s.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint32_t u = static_cast<std::uint32_t>(readBE(d_ + pos + 2 * i, 2));
                // A high surrogate must be followed by a low one within the string, and a low one
                // on its own is refused, so the UTF-8 produced holds no surrogates.
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (i + 1 >= n) return std::nullopt;
                    std::uint32_t lo = static_cast<std::uint32_t>(readBE(d_ + pos + 2 * (i + 1), 2));
                    if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
                    // For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
                    // increment then skips the low half.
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
            // The nibble holds the width less one, so 0x80 has one byte and 0x83 has four.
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
                // object() must come before add(): it rejects an index out of range, which add()
                // would use unchecked.
                if (!child || !add(ref, nodes, bytes, text)) return std::nullopt;
                items.push_back(std::move(*child));
            }
            if (!account(index, nodes, bytes, text)) return std::nullopt;
            return PlistValue(std::move(items));
        }
        case 0xD0: {
            std::uint64_t n;
            // Halving the space first keeps n * 2 from wrapping in the check that follows.
            if (!readCount(pos, low, n) || n > (table_ - pos) / 2 || !have(pos, n * 2, refSize_)) return std::nullopt;
            PlistDict dict;
            std::uint64_t nodes = 1, bytes = 0, text = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t kref = readBE(d_ + pos + i * refSize_, refSize_);
                // All key references come first, then all value references. With three pairs and
                // one-byte references, the keys are at pos to pos + 2 and the values at pos + 3 to
                // pos + 5.
                std::uint64_t vref = readBE(d_ + pos + (n + i) * refSize_, refSize_);
                auto key = object(kref, depth + 1);
                if (!key || !key->isString() || !add(kref, nodes, bytes, text)) return std::nullopt;
                auto value = object(vref, depth + 1);
                if (!value || !add(vref, nodes, bytes, text)) return std::nullopt;
                // If a key occurs twice, the later pair replaces the earlier one. Both still count
                // towards the expansion totals.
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
    // table_ is the upper bound for object bytes, while end_ marks the start of the trailer and
    // bounds the table itself.
    std::uint64_t end_ = 0, table_ = 0, count_ = 0;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::vector<std::uint8_t> state_;  // 0 unseen, 1 being read, 2 done
    // Indexed by object number like state_. An entry is filled when its state becomes 2.
    std::vector<std::optional<PlistValue>> memo_;
    std::vector<std::uint64_t> expandedNodes_, expandedBytes_, expandedText_;
};

// ---- Writer ----

unsigned bytesFor(std::uint64_t v) {
    // The widths are limited to powers of two because integer markers store the width as an
    // exponent. The same widths serve for references and offsets.
    if (v <= 0xFF) return 1;
    if (v <= 0xFFFF) return 2;
    if (v <= 0xFFFFFFFFull) return 4;
    return 8;
}

// Size of a marker with a count (inline up to 14, else an integer object).
std::uint64_t headerSize(std::uint64_t count) {
    // Must match what marker() writes. A count of 20 takes 3 bytes: the marker, an integer marker
    // and the number.
    if (count < 15) return 1;
    return 2 + bytesFor(count);
}

// Call prepare() first, and go on to total() or write() once it succeeds. The nodes point into the
// caller's tree, which must stay alive and unchanged until write() returns. write() moves its
// buffer out, so a writer is used for one encoding. Equal values aren't merged: each occurrence
// gets its own object.
class BinaryWriter {
public:
    bool prepare(const PlistValue& root) {
        if (!collect(root, 0)) return false;
        // The width must hold the highest index, not the count: 256 objects still fit one byte,
        // 257 need two. It is set before the loop below because container sizes depend on it.
        refSize_ = bytesFor(nodes_.size() > 0 ? nodes_.size() - 1 : 0);
        std::uint64_t pos = 8;
        for (auto& n : nodes_) {
            pos += objectSize(n);
        }
        tableOffset_ = pos;
        // The table's position is larger than the offset of any object before it, so a width that
        // holds it holds them all.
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
            // Taken before the object is emitted, in node order, so entry i of the table locates
            // object i.
            offsets.push_back(out_.size());
            emit(n);
        }
        for (auto off : offsets) put(off, offsetSize_);
        // The trailer is 32 bytes: six zeros, the two widths, then the object count, the root's
        // index (0) and the table offset in 8 bytes each. run() reads the widths back at bytes 6
        // and 7.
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
        // Not owned: it points into the caller's tree or, for dictionary keys, into keyValues_.
        const PlistValue* value;
        std::u16string utf16;  // for non-ASCII strings
        bool wide = false;
        std::vector<std::uint64_t> refs;  // children (dict: keys then values)
        std::vector<std::string> keyStore;
    };

    // Depth-first, the root is object 0. Dictionary keys are string objects.
    bool collect(const PlistValue& v, int depth) {
        // The reader's default limit is 128 levels, so a tree nested deeper than that can be
        // written here but needs a larger maxDepth to be read back.
        if (depth > 512) return false;
        // The node is kept by index because the recursive calls below append to nodes_ and may
        // move its elements.
        std::size_t index = nodes_.size();
        nodes_.push_back(Node{&v, {}, false, {}, {}});
        if (v.isNull()) return false;
        if (auto s = v.string()) return prepareString(index, *s);
        if (auto a = v.array()) {
            std::vector<std::uint64_t> refs;
            refs.reserve(a->size());
            for (const auto& item : *a) {
                // The size before the call is the index that the child will get, since collect()
                // appends its own node first.
                refs.push_back(nodes_.size());
                if (!collect(item, depth + 1)) return false;
            }
            nodes_[index].refs = std::move(refs);
            return true;
        }
        if (auto d = v.dict()) {
            // Keys are numbered in one loop and values in a second over the same dictionary, so
            // the two halves of refs pair up by position. For {"a": 1, "b": [2]} the root is 0,
            // the keys are 1 and 2, the values 3 and 4, and the inner 2 is 5. The root's refs are
            // 1, 2, 3, 4.
            std::vector<std::uint64_t> keys, values;
            for (const auto& [k, item] : *d) {
                keys.push_back(nodes_.size());
                // A node needs a PlistValue to point at, and the dictionary's key is a plain
                // string. Holding each one through its own pointer keeps the address stable while
                // the vector grows.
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

    // ASCII text is written byte for byte. Other text goes out as UTF-16, because the reader takes
    // the bytes of a 0x50 string as Latin-1 and would garble UTF-8. Invalid UTF-8 fails the whole
    // encoding, and toUtf16() depends on that check.
    bool prepareString(std::size_t index, const std::string& s) {
        bool ascii = true;
        for (unsigned char c : s)
            if (c >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) return true;
        if (!isValidUTF8(s)) return false;
        nodes_[index].utf16 = toUtf16(s);
        nodes_[index].wide = true;
        return true;
    }

    // Must return exactly the number of bytes that emit() writes for the same node. A difference
    // would put a wrong table offset in the trailer. A change to one of the two needs the same
    // change in the other.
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
        // refs holds keys and values together, so the count in the header is half its size.
        if (v.dict()) return headerSize(n.refs.size() / 2) + n.refs.size() * refSize_;
        return 0;
    }

    static unsigned intSize(std::int64_t v) {
        // Shorter integers are read as unsigned, so a negative number takes all 8 bytes, while 200
        // fits in one.
        if (v < 0) return 8;
        unsigned b = bytesFor(static_cast<std::uint64_t>(v));
        return b == 8 ? 8 : b;
    }

    void put(std::uint64_t v, unsigned n) {
        for (int i = static_cast<int>(n) - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Writes the type with its count. For 300 bytes of data the output is 0x4F 0x11 0x01 0x2C: the
    // nibble 0xF, a two-byte integer marker, then 300.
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
            // Unsigned values use the 16-byte form with a zero upper half. In 8 bytes, 2^64 - 1
            // would be read back as -1.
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

    // The position in this list is the object number used by references and by the offset table.
    std::vector<Node> nodes_;
    std::vector<std::unique_ptr<PlistValue>> keyValues_;
    unsigned refSize_ = 1, offsetSize_ = 1;
    std::uint64_t tableOffset_ = 0, total_ = 0;
    std::vector<std::uint8_t> out_;
};

}  // namespace

// Malformed input, an exceeded limit and a thrown exception all give the same nullopt, so a caller
// can't tell them apart.
std::optional<PlistValue> parseBinaryPropertyListValue(const std::uint8_t* data, std::size_t size,
                                                       const PlistLimits& limits) {
    try {
        return BinaryReader(data, size, limits).run();
    } catch (...) {
        return std::nullopt;  // allocation failure
    }
}

// Runs the whole first pass, including the conversion of text to UTF-16, but creates no output
// buffer. Following it with writeBinaryPropertyList() repeats that pass.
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

}  // namespace platform
