/*
 * Errors go to the shared ASSLogger, which writes them later on its own queue; both notice forms
 * discard their arguments.
 */
#include "APSecSecuritySDK/Sources/errorlog/ASSDemoHelper.hpp"

#include "APSecSecuritySDK/Sources/errorlog/ASSLogger.hpp"

namespace apsec {

void ASSDemoHelper::presentErrorOnDemo(const std::string& text) { ASSLogger::sharedInstance().addLogWithMessage(text); }

void ASSDemoHelper::presentStringOnDemo(const std::string&) {}

void ASSDemoHelper::presentStringOnDemo(const std::string&, const std::string&) {}

}  // namespace apsec
