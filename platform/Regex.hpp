#pragma once
// Regular expressions (PCRE2, UTF-8) for texts that come from outside:
// orders, wallet answers, page data. Every match runs under a match limit;
// a search that would exceed it counts as no match, so an adversarial text
// costs bounded work instead of hanging the caller. Any thread may use a
// compiled expression (matching allocates its own match data).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        // Upper bound of the matcher's internal steps per match attempt.
        std::uint32_t matchLimit = 1'000'000;
    };
    // One match: group 0 is the whole match; an unset group is empty.
    struct Match {
        std::size_t begin = 0, end = 0;
        std::vector<std::optional<std::string>> groups;
    };

    // None when the pattern does not compile.
    static std::optional<Regex> compile(const std::string& pattern, Options options);
    static std::optional<Regex> compile(const std::string& pattern) { return compile(pattern, Options{}); }

    // The first match at or after `start`; none when there is none or the
    // limit was exceeded.
    std::optional<Match> firstMatch(std::string_view text, std::size_t start = 0) const;
    // Every non-overlapping match in order. A limit exceeded mid-way ends the
    // list there.
    std::vector<Match> allMatches(std::string_view text) const;
    // `text` with the first match replaced by `replacement` (literal).
    std::string replaceFirst(std::string_view text, std::string_view replacement) const;
    // Whether the last search of this object ended on the match limit (tests).
    bool hitLimit() const { return *hitLimit_; }

private:
    struct Code;
    std::shared_ptr<Code> code_;
    Options options_;
    std::shared_ptr<bool> hitLimit_ = std::make_shared<bool>(false);
};

}  // namespace platform
