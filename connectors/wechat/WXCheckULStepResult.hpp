/*
 * Carries a verdict from the checking code to the caller's callback: a flag, what happened, and
 * what to do about it. There are no setters, so a result keeps the values it was built with unless
 * it is assigned over.
 */
#pragma once
// One step's outcome of the universal-link self-check.
#include <functional>
#include <string>

namespace wechat {

class WXCheckULStepResult {
public:
    WXCheckULStepResult() = default;
    // initWithCheckResult:errorInfo:suggestion:
    WXCheckULStepResult(bool success, std::string errorInfo, std::string suggestion)
        : success_(success), errorInfo_(std::move(errorInfo)), suggestion_(std::move(suggestion)) {}

    bool success() const { return success_; }
    const std::string& errorInfo() const { return errorInfo_; }
    const std::string& suggestion() const { return suggestion_; }
    // Used for the log. A passed step reads "WXCheckULStepResult[success: 1, errorInfo: check
    // passed, suggestion: ]".
    std::string description() const {
        return "WXCheckULStepResult[success: " + std::to_string(success_ ? 1 : 0) + ", errorInfo: " + errorInfo_ +
               ", suggestion: " + suggestion_ + "]";
    }

private:
    bool success_ = false;
    std::string errorInfo_;
    std::string suggestion_;
};

// Step number (0 to 6) and its result.
using WXCheckULCompletion = std::function<void(int step, const WXCheckULStepResult& result)>;

}  // namespace wechat
