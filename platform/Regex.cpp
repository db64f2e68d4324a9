/*
 * Wraps PCRE2 for compiling, searching and replacing. compile puts the compiled pattern in a
 * shared block that frees it with the last copy of the Regex. firstMatch is the one place that
 * runs the matcher; allMatches and replaceFirst are built on it. Offsets count bytes of the text,
 * not characters.
 */
#include "platform/Regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace platform {

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() {
        if (code) pcre2_code_free(code);
    }
};

std::optional<Regex> Regex::compile(const std::string& pattern, Options options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With PCRE2_MATCH_INVALID_UTF, broken UTF-8 in the text does not make the search fail; such
    // bytes just match nothing.
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options.caseInsensitive) flags |= PCRE2_CASELESS;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                     &offset, nullptr);
    if (!code) return std::nullopt;
    Regex regex;
    regex.code_ = std::make_shared<Code>();
    regex.code_->code = code;
    regex.options_ = options;
    return regex;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, std::size_t start) const {
    *hitLimit_ = false;
    if (!code_ || start > text.size()) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    if (!data || !context) return std::nullopt;
    pcre2_set_match_limit(context.get(), options_.matchLimit);
    pcre2_set_depth_limit(context.get(), options_.matchLimit);
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data.get(),
                         context.get());
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        *hitLimit_ = true;
        return std::nullopt;
    }
    // Covers both no match and the remaining errors, which the caller cannot tell apart.
    if (rc <= 0) return std::nullopt;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    Match match;
    match.begin = ovector[0];
    match.end = ovector[1];
    std::uint32_t captures = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // rc is one more than the highest group that was set, so groups past it have no pair to read
    // but still get an empty entry. With (a)|(b) on "a", rc is 2 and group 2 is added empty.
    for (std::uint32_t i = 0; i <= captures; ++i) {
        if (i < pairs && i < static_cast<std::uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET)
            match.groups.emplace_back(std::string(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
        else
            match.groups.emplace_back(std::nullopt);
    }
    return match;
}

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
    std::vector<Match> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto m = firstMatch(text, start);
        if (!m) break;
        // An empty match moves the start on by one byte, or the same place would match forever. At
        // the end of the text this passes size() and ends the loop.
        start = m->end > m->begin ? m->end : m->end + 1;
        out.push_back(std::move(*m));
    }
    return out;
}

std::string Regex::replaceFirst(std::string_view text, std::string_view replacement) const {
    auto m = firstMatch(text);
    if (!m) return std::string(text);
    std::string out(text.substr(0, m->begin));
    out.append(replacement);
    out.append(text.substr(m->end));
    return out;
}

}  // namespace platform
#undef PCRE2_CODE_UNIT_WIDTH
