#pragma once
// Incremental text decoding of an XMLHttpRequest body: UTF-8 (validated) or
// GB 18030 (through iconv) into UTF-8 text. A sequence split across chunks
// waits for the next chunk; a byte sequence that is not valid in the
// encoding fails the whole body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PGXHRTextDecoder {
public:
    enum class Encoding { UTF8, GB18030 };

    explicit PGXHRTextDecoder(Encoding encoding = Encoding::UTF8);
    ~PGXHRTextDecoder();
    PGXHRTextDecoder(const PGXHRTextDecoder&) = delete;
    PGXHRTextDecoder& operator=(const PGXHRTextDecoder&) = delete;

    // Starts over with an encoding.
    void reset(Encoding encoding);
    Encoding encoding() const { return encoding_; }

    // The body's length when known: the text's room is taken once up front
    // (up to a bound) instead of growing chunk by chunk.
    void expect(std::size_t bodySize);
    static constexpr std::size_t kMaxExpectedText = std::size_t(1) << 30;

    // Decodes one more chunk; false once the body is not valid text.
    bool append(const std::uint8_t* data, std::size_t size);
    // The body ended: true when it decoded completely (no partial sequence left).
    bool finish();

    bool failed() const { return failed_; }
    // The text decoded so far.
    const std::string& text() const { return text_; }
    // Hands the text decoded so far over, leaving none.
    std::string takeText();
    // Takes back the text `takeText` handed over, nothing having been
    // decoded since: decoding goes on after it.
    void restoreText(std::string text) { text_ = std::move(text); }
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    // Room for `room` bytes of text in all, grown once to it.
    void reserveText(std::size_t room);
    bool decode(const std::uint8_t* data, std::size_t size);
    bool decodeUTF8(const std::uint8_t* data, std::size_t size);
    bool decodeGB18030(const std::uint8_t* data, std::size_t size);

    Encoding encoding_;
    std::string text_;
    std::vector<std::uint8_t> pending_;
    bool failed_ = false;
    void* iconv_ = nullptr;  // iconv_t, opened on first GB 18030 use
};
