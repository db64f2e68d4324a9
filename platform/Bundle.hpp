#pragma once
// The application package: a folder holding Info.plist, resources and www.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class Bundle {
public:
    static Bundle& mainBundle();

    void setPath(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path resourcePath(const std::string& name) const { return path_ / name; }

    // Info.plist as a dictionary (empty object when missing or unreadable).
    const nlohmann::json& infoDictionary() const { return info_; }
    std::optional<std::string> bundleIdentifier() const;
    // The URL schemes of the CFBundleURLTypes entry whose CFBundleURLName is `name`.
    std::vector<std::string> urlSchemesNamed(const std::string& name) const;
    std::vector<std::string> allURLSchemes() const;
    // Test handle.
    void setInfoDictionary(nlohmann::json info) { info_ = std::move(info); }

private:
    std::filesystem::path path_;
    nlohmann::json info_ = nlohmann::json::object();
};

}  // namespace platform
