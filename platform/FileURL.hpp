#pragma once
// Decoders for the path and URL texts that pages and the document chooser
// hand to the file plugin. All inputs are untrusted; every function is total
// (no input makes it fail other than by its stated result), any thread.
#include <optional>
#include <string>
#include <string_view>

namespace platform::fileurl {

// The path part of a URL text: scheme and authority ("scheme://host") are
// dropped when present, as are the query and the fragment. A text without a
// scheme is taken as a path.
std::string pathOfURL(std::string_view url);

// The file path of a "file://" URL, percent-decoded (the undecoded rest when
// decoding fails); any other text is returned as it is.
std::string filePathOfFileURL(std::string_view url);

// A file name safe to create from a document URL: its last "/"-separated
// part, percent-decoded, cut after any "/" or "\" that decoding produced,
// without NUL bytes; "" when nothing usable remains ("." and ".." included).
std::string documentNameFromURL(std::string_view url);

}  // namespace platform::fileurl
