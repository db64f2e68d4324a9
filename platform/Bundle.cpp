/*
 * Keeps one application folder's path with its parsed Info.plist and answers queries from that
 * dictionary. setPath fills both, so earlier queries find nothing unless setInfoDictionary
 * supplied a value. Queries check the JSON type before reading, so an entry of the wrong type is
 * skipped.
 */
#include "platform/Bundle.hpp"

#include "platform/PropertyList.hpp"

namespace platform {

Bundle& Bundle::mainBundle() {
    // Never deleted, so the reference stays valid even during static destruction.
    static Bundle* bundle = new Bundle();
    return *bundle;
}

void Bundle::setPath(const std::filesystem::path& path) {
    path_ = path;
    auto info = readPropertyListFile((path / "Info.plist").string());
    // A failed read drops the previous dictionary too, so values of an earlier path do not linger.
    info_ = info && info->is_object() ? *info : nlohmann::json::object();
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto it = info_.find("CFBundleIdentifier");
    if (it != info_.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

namespace {
void collectSchemes(const nlohmann::json& entry, std::vector<std::string>& out) {
    auto schemes = entry.find("CFBundleURLSchemes");
    if (schemes == entry.end() || !schemes->is_array()) return;
    for (const auto& s : *schemes)
        if (s.is_string()) out.push_back(s.get<std::string>());
}
}  // namespace

std::vector<std::string> Bundle::urlSchemesNamed(const std::string& name) const {
    std::vector<std::string> out;
    auto types = info_.find("CFBundleURLTypes");
    if (types == info_.end() || !types->is_array()) return out;
    for (const auto& entry : *types) {
        if (!entry.is_object()) continue;
        auto n = entry.find("CFBundleURLName");
        // Several entries may share the name; their schemes are joined in plist order, duplicates
        // included.
        if (n != entry.end() && n->is_string() && n->get<std::string>() == name) collectSchemes(entry, out);
    }
    return out;
}

std::vector<std::string> Bundle::allURLSchemes() const {
    std::vector<std::string> out;
    auto types = info_.find("CFBundleURLTypes");
    if (types == info_.end() || !types->is_array()) return out;
    for (const auto& entry : *types)
        if (entry.is_object()) collectSchemes(entry, out);
    return out;
}

}  // namespace platform
