#pragma once
// Re-encoding of one image request, after its options are parsed and its
// paths checked: read and decode the source, scale, rotate, crop, encode as
// JPEG or PNG and write the output. Runs off the main thread; touches no
// plugin or host state. Each step that fails decides the answer code.
#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

#include "plugins/files_media/PGZCompressImgOptions.hpp"
#include "plugins/files_media/PGZip.hpp"

namespace PGZImageCompressor {

// Source images larger than this are refused: a file as not an image (-4)
// before it is read, a download as failed once it passes the bound.
inline constexpr std::uintmax_t kMaxSourceBytes = 256u << 20;
// The bound in force: kMaxSourceBytes unless a test lowered it.
std::uintmax_t maxSourceBytes();
// Tests: a smaller bound for the requests made afterwards (0 restores the default).
void setMaxSourceBytesForTesting(std::uintmax_t bytes);

// {"path": "file://<output>", "w", "h", "size"} on success, else the code.
std::variant<PGZipError, nlohmann::json> run(PGZCompressImgOptions& options);

}  // namespace PGZImageCompressor
