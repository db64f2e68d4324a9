#pragma once
// The options of one video compression request (`compressVideo:`) and the
// encoding they choose. Page values are untrusted: a value of the wrong type
// counts as absent.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct PGZVideoOptions {
    std::string src;                      // "" when absent
    std::string quality;                  // "high", "medium", "low" (exact case); else no preset
    std::int64_t bitrate = 0;             // 0: the default
    std::int64_t fps = 0;                 // 0: the default
    double resolution = 0;                // 0: the default
    std::optional<std::string> filename;  // output path or folder

    static PGZVideoOptions read(const nlohmann::json& options);

    struct Encoding {
        std::int64_t bitRate = 0;
        std::int64_t frameRate = 0;
        double resolution = 0;
    };
    // Bit rate 1500000 for 0; resolution 0.8 and frame rate 48 for 0 or
    // "high", and 1 for a resolution above 1; then "medium" is 0.5 at 30
    // and "low" 0.3 at 25 whatever was given.
    Encoding encoding() const;
};
