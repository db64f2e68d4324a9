#pragma once
// Percent-encoding of a text for a URL query value or a form field: every
// UTF-8 byte other than an ASCII letter, digit, "-", "_", "." or "~" becomes
// "%XX" (upper-case hex), so the reserved characters "!*'();:@&=+$,/?%#[]"
// and the blank are always escaped.
#include <string>

std::string URLEncodedStringEx(const std::string& text);
