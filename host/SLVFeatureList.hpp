#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Feature name → plugin class and the feature's extended names.
class SLVFeatureList {
public:
    struct Info {
        std::string className{};
        std::vector<std::string> extends{};
        // "extends" given as a dictionary: name → class name.
        std::map<std::string, std::string> extendClasses{};
        nlohmann::json options = nlohmann::json::object();
        // "extends" given as a dictionary, as written (values of any type).
        nlohmann::json extend = nlohmann::json::object();
        // The feature's "argument" (a share plugin's default type), "" when none.
        std::string argument{};
    };
    // Reads {"Feature": {"class": "...", "extends": [...]}} or {"Feature": "Class"}.
    void load(const nlohmann::json& features);
    const Info* getPuginInfo(const std::string& feature) const;
    // The feature's "extends" dictionary as written; an empty object when none.
    nlohmann::json getPuginExtend(const std::string& feature) const;
    std::vector<std::string> features() const;
    void set(const std::string& feature, Info info) { features_[feature] = std::move(info); }

private:
    std::map<std::string, Info> features_;
};
