#pragma once
// The host's font loader: reads a font file's family name with fontconfig.
// Font files come from pages and are untrusted; fontconfig only reads them.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class H5CoreTool {
public:
    // The family name of the font in the file; nullopt when it is no font.
    static std::optional<std::string> dynamicLoadFont(const std::string& path);
    // What the host keeps about a loaded font: {"name": family, "path": file};
    // null when it is no font.
    static nlohmann::json dynamicLoadFontMeta(const std::string& path);
    // How many font files were read so far (each call of the two above that
    // reaches a file counts once).
    static unsigned long loadCount();
};
