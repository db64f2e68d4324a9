#include "plugins/page/PGXHRDecoder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <iconv.h>

#include "platform/LargePages.hpp"
#include "platform/Utf8.hpp"

namespace {

// Length of the complete valid UTF-8 sequence at `p`; 0 when the bytes so
// far are a valid but unfinished sequence; -1 when they are not valid.
int sequenceAt(const std::uint8_t* p, std::size_t avail) {
    const std::uint8_t b0 = p[0];
    if (b0 < 0x80) return 1;
    int len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 == 0xE0) len = 3, lo = 0xA0;
    else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
    else if (b0 == 0xED) len = 3, hi = 0x9F;
    else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
    else if (b0 == 0xF0) len = 4, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
    else if (b0 == 0xF4) len = 4, hi = 0x8F;
    else return -1;
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= avail) return 0;
        const std::uint8_t b = p[i];
        if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -1;
    }
    return len;
}

}  // namespace

PGXHRTextDecoder::PGXHRTextDecoder(Encoding encoding) : encoding_(encoding) {}

PGXHRTextDecoder::~PGXHRTextDecoder() {
    if (iconv_) iconv_close(static_cast<iconv_t>(iconv_));
}

void PGXHRTextDecoder::reset(Encoding encoding) {
    encoding_ = encoding;
    // Released, not only emptied: a body's text can be hundreds of megabytes.
    std::string().swap(text_);
    std::vector<std::uint8_t>().swap(pending_);
    failed_ = false;
    if (iconv_) iconv(static_cast<iconv_t>(iconv_), nullptr, nullptr, nullptr, nullptr);
}

void PGXHRTextDecoder::expect(std::size_t bodySize) {
    // GB 18030 never grows by more than half in UTF-8. A length too large to
    // hold is left to the chunks themselves.
    const std::size_t room = encoding_ == Encoding::UTF8 ? bodySize : bodySize + bodySize / 2;
    if (room > kMaxExpectedText || room <= text_.capacity()) return;
    try {
        reserveText(room);
    } catch (const std::bad_alloc&) {
    }
}

void PGXHRTextDecoder::reserveText(std::size_t room) {
    if (room <= text_.capacity()) return;
    text_.reserve(room);
    // Not yet written: a large text's room can still be given large pages.
    platform::adviseLargePages(text_.data() + text_.size(), text_.capacity() - text_.size());
}

std::string PGXHRTextDecoder::takeText() {
    std::string out = std::move(text_);
    text_.clear();
    return out;
}

bool PGXHRTextDecoder::append(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    if (size == 0) return true;
    if (!pending_.empty()) {
        // A sequence carried over from the last chunk: decode it together with this one.
        std::vector<std::uint8_t> joined;
        joined.reserve(pending_.size() + size);
        joined.insert(joined.end(), pending_.begin(), pending_.end());
        joined.insert(joined.end(), data, data + size);
        pending_.clear();
        return decode(joined.data(), joined.size());
    }
    return decode(data, size);
}

bool PGXHRTextDecoder::finish() {
    if (!failed_ && !pending_.empty()) failed_ = true;
    return !failed_;
}

bool PGXHRTextDecoder::decode(const std::uint8_t* data, std::size_t size) {
    const bool ok = encoding_ == Encoding::UTF8 ? decodeUTF8(data, size) : decodeGB18030(data, size);
    if (!ok) failed_ = true;
    return ok;
}

bool PGXHRTextDecoder::decodeUTF8(const std::uint8_t* data, std::size_t size) {
    const std::size_t valid = platform::validUTF8Prefix({reinterpret_cast<const char*>(data), size});
    if (valid < size) {
        // Only a sequence the next chunk may finish can stay behind.
        if (sequenceAt(data + valid, size - valid) != 0) return false;
        pending_.assign(data + valid, data + size);
    }
    if (text_.capacity() - text_.size() < valid) reserveText(std::max(text_.size() + valid, text_.capacity() * 2));
    text_.append(reinterpret_cast<const char*>(data), valid);
    return true;
}

bool PGXHRTextDecoder::decodeGB18030(const std::uint8_t* data, std::size_t size) {
    if (!iconv_) {
        iconv_t cd = iconv_open("UTF-8", "GB18030");
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv_ = cd;
    }
    auto cd = static_cast<iconv_t>(iconv_);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    std::size_t inLeft = size;
    while (inLeft > 0) {
        // GB 18030 never grows by more than half in UTF-8.
        const std::size_t room = inLeft + inLeft / 2 + 8;
        const std::size_t used = text_.size();
        if (text_.capacity() < used + room) reserveText(std::max(used + room, text_.capacity() * 2));
        text_.resize(used + room);
        char* out = text_.data() + used;
        std::size_t outLeft = room;
        const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        text_.resize(used + (room - outLeft));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EINVAL) {  // an unfinished sequence at the end
            pending_.assign(reinterpret_cast<std::uint8_t*>(in), reinterpret_cast<std::uint8_t*>(in) + inLeft);
            return true;
        }
        return false;  // EILSEQ
    }
    return true;
}
