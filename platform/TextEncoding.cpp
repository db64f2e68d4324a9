#include "platform/TextEncoding.hpp"

#include <cerrno>
#include <iconv.h>

namespace platform {

namespace {

// A plain charset name: letters, digits and the punctuation IANA names use.
// iconv reads "//TRANSLIT" and "//IGNORE" suffixes as options that drop or
// replace characters, so a name holding '/' is refused.
bool plainCharsetName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
        if (!ok) return false;
    }
    return true;
}

class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

TextConversion convertText(std::string_view input, std::string_view from, std::string_view to) {
    using Status = TextConversion::Status;
    TextConversion result;
    if (!plainCharsetName(from) || !plainCharsetName(to)) {
        result.status = Status::UnknownCharset;
        return result;
    }
    if (input.size() > kMaxConvertedBytes) {
        result.status = Status::TooLarge;
        return result;
    }
    Converter cd{std::string(to), std::string(from)};
    if (!cd.valid()) {
        result.status = Status::UnknownCharset;
        return result;
    }
    std::string out;
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    std::size_t used = 0;
    // One pass over the input, then one flush of the converter's shift state.
    for (bool flushing = false;;) {
        char* dst = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &dst, &outLeft)
                                        : iconv(cd.get(), &in, &inLeft, &dst, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            // glibc counts characters it could only approximate; none are wanted.
            if (rc > 0) {
                result.status = Status::Unencodable;
                return result;
            }
            if (flushing) break;
            // Bytes left over are the start of a character cut short.
            if (inLeft > 0) {
                result.status = Status::Invalid;
                return result;
            }
            flushing = true;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ: a sequence invalid in `from`, or a character `to` lacks. Tell
        // them apart by whether the rest of the input decodes at all.
        if (errno == EILSEQ) {
            Converter probe{"UTF-8", std::string(from)};
            result.status = Status::Invalid;
            if (probe.valid()) {
                std::string scratch(inLeft * 4 + 16, '\0');
                char* pin = in;
                std::size_t pinLeft = inLeft;
                char* pout = scratch.data();
                std::size_t poutLeft = scratch.size();
                if (iconv(probe.get(), &pin, &pinLeft, &pout, &poutLeft) != static_cast<std::size_t>(-1))
                    result.status = Status::Unencodable;
            }
            return result;
        }
        result.status = Status::Invalid;  // EINVAL: the input ends inside a character
        return result;
    }
    out.resize(used);
    result.bytes = std::move(out);
    return result;
}

std::optional<std::string> decodeText(std::string_view bytes, std::string_view ianaCharsetName) {
    TextConversion converted = convertText(bytes, ianaCharsetName, "UTF-8");
    if (!converted.ok()) return std::nullopt;
    return std::move(converted.bytes);
}

const char* textConversionStatusText(TextConversion::Status status) {
    switch (status) {
    case TextConversion::Status::Ok: return "converted";
    case TextConversion::Status::UnknownCharset: return "unknown character set";
    case TextConversion::Status::Invalid: return "the text is not valid in its character set";
    case TextConversion::Status::Unencodable: return "the text holds a character the character set cannot encode";
    case TextConversion::Status::TooLarge: return "the text is too large";
    }
    return "";
}

}  // namespace platform
