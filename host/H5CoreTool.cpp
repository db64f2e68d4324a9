/*
 * Both loaders go through one fontconfig query of the file's first face, so asking for the
 * metadata counts as one load too.
 */
#include "host/H5CoreTool.hpp"

#include <atomic>
#include <memory>

#include <fontconfig/fontconfig.h>

namespace {
std::atomic<unsigned long> g_loads{0};

struct PatternDestroy {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
}  // namespace

std::optional<std::string> H5CoreTool::dynamicLoadFont(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Counted before the query: a file that proves to be no font still counts, an empty path does
    // not.
    ++g_loads;
    int count = 0;
    std::unique_ptr<FcPattern, PatternDestroy> pattern(
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count));
    if (!pattern) return std::nullopt;
    FcChar8* family = nullptr;
    if (FcPatternGetString(pattern.get(), FC_FAMILY, 0, &family) != FcResultMatch || !family) return std::nullopt;
    // The family text belongs to the pattern, so it is copied before the pattern is destroyed.
    std::string name(reinterpret_cast<const char*>(family));
    if (name.empty()) return std::nullopt;
    return name;
}

nlohmann::json H5CoreTool::dynamicLoadFontMeta(const std::string& path) {
    auto name = dynamicLoadFont(path);
    if (!name) return nullptr;
    return {{"name", *name}, {"path", path}};
}

unsigned long H5CoreTool::loadCount() { return g_loads.load(); }
