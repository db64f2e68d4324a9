#pragma once
// Small pieces the connectors' script lines share: reading a line's keys and
// running a navigation a page starts in a web view.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class HeadlessDriver;

namespace platform {
class WKWebView;
}

// Sets `field` from the line's `key` when that is true or false; any other
// value, or none, leaves it as it is. A line whose flags may be of the wrong
// type is checked first with `peerLineFlagsAreBooleans`.
void readLineFlag(const nlohmann::json& line, const char* key, bool& field);

// Whether every flag a peer line may hold ("installed", "universalLinks",
// "urlParams", "refuse", "answers", "cancelUnanswered") is true or false where
// the line has it. Prints one error line naming the first that is not, so the
// line changes nothing.
bool peerLineFlagsAreBooleans(HeadlessDriver& driver, const nlohmann::json& line);

// The value when it is a whole number within the 32-bit signed range.
std::optional<std::int32_t> lineInt32(const nlohmann::json& value);

// The text as a JSON string, or null when there is none.
nlohmann::json textOrNull(const std::optional<std::string>& text);

// Runs the line's "navigate": URL in `web` as a link the page follows, lets
// the main queue settle, and adds "navigate" and the web view's "decision"
// ("allowed", "cancelled" or "pending") to `out`. Prints one error line and
// answers false when "navigate" is not a string.
bool runLineNavigation(HeadlessDriver& driver, const nlohmann::json& line, platform::WKWebView& web,
                       nlohmann::json& out);

// A peer line's "cancelUnanswered": true has the simulated peer give up on
// what it left unanswered. When the line asks for it, `cancel` runs (it
// answers each request with the peer's cancel code and says how many),
// `printed` gets "cancelled", and the peer's answers follow the printed line.
void printPeerLine(HeadlessDriver& driver, const nlohmann::json& line, nlohmann::json printed,
                   const std::function<std::size_t()>& cancel);
