#pragma once
// Opening a media file for reading, shared by the media reader and the
// re-encoder. Files come from pages and other apps: only the local file
// itself is read (no network or other protocol, no playlist or other demuxer
// that opens further files named inside it), and no single buffer FFmpeg
// allocates may pass a fixed limit, whatever the file claims.
#include <filesystem>

#include "platform/AVHandle.hpp"

namespace platform::media {

// Opens `file` and reads its stream information. 0, or the negative FFmpeg
// error code.
int openMediaInput(const std::filesystem::path& file, AVInputHandle& out);

}  // namespace platform::media
