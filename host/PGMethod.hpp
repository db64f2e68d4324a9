#pragma once
// One page call as the host hands it to a plugin.
#include <string>

#include <nlohmann/json.hpp>

class PGMethod {
public:
    PGMethod() = default;
    explicit PGMethod(nlohmann::json args, std::string htmlID = "")
        : arguments(args.is_array() ? std::move(args) : nlohmann::json::array()), htmlID(std::move(htmlID)) {}

    // The script values of the call; for asynchronous calls [0] is the callback id.
    nlohmann::json arguments = nlohmann::json::array();
    // The id of the calling web view.
    std::string htmlID;
    // The feature and the page method that made the call (for logs).
    std::string featureName;
    std::string methodName;
};
