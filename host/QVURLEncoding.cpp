/*
 * Delegates to percentEscape, passing the punctuation that stays unescaped.
 */
#include "host/QVURLEncoding.hpp"

#include "platform/AsciiText.hpp"

std::string URLEncodedStringEx(const std::string& text) { return platform::percentEscape(text, "-_.~"); }
