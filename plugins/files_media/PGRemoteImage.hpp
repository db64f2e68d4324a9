#pragma once
// Downloads an image and reads its header; with a save path the bytes are
// also written there (atomically, its folder made first), without one the
// image is looked at in memory and nothing is left behind.
#include <functional>
#include <optional>
#include <string>

#include "platform/Image.hpp"

namespace pgfile {

struct RemoteImage {
    bool downloaded = false;  // a 2xx answer arrived
    std::optional<platform::image::ImageHeader> header;
    std::string savedPath;  // "" when not saved
};

// `done` runs once, on the main thread.
void fetchRemoteImage(const std::string& url, const std::string& savePath, std::function<void(RemoteImage)> done);

}  // namespace pgfile
