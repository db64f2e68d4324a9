/*
 * Keeps the tips in one function-local list, which the recording call appends to, the getter
 * returns by reference and the reset empties.
 */
#include "host/H5PUIUserTip.hpp"

#include "platform/MainLoop.hpp"

namespace {
std::vector<std::string>& featuresShown() {
    static std::vector<std::string> tips;
    return tips;
}
}  // namespace

void H5PUIUserTip::showFeatureNotFound(const std::string& feature) {
    QV_ASSERT_MAIN_THREAD();
    featuresShown().push_back(feature);
}

const std::vector<std::string>& H5PUIUserTip::featuresNotFound() { return featuresShown(); }

void H5PUIUserTip::reset() { featuresShown().clear(); }
