#pragma once
// Pictures a share reads for a page: a remote http(s) address fetched with a
// time limit, or a file read whole, both within a byte cap. Blocking; run
// off the main queue.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace share_download {

struct Source {
    bool remote = false;   // an http(s) address, else a file path
    std::string location;
    bool operator==(const Source&) const = default;
};

// What reading a source gave: its bytes, or none, and then whether that is
// because they are more than the cap allows.
struct Loaded {
    std::optional<std::vector<std::uint8_t>> bytes;
    bool tooLarge = false;
};

// The bytes at `source`; none when they cannot be read within the limits
// (a remote reply that is not 2xx, or more than `maxBytes`: `tooLarge`) or
// are empty.
Loaded fetch(const Source& source, double timeoutSeconds, std::size_t maxBytes);
// The bytes alone.
std::optional<std::vector<std::uint8_t>> load(const Source& source, double timeoutSeconds, std::size_t maxBytes);

}  // namespace share_download
