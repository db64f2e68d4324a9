// Every test executable links this file (the support library's objects are
// linked whole): a defect the system reports while a test runs fails that
// test, with no code in the test itself.
#include <gtest/gtest.h>

#include "platform/Defect.hpp"

namespace {

const bool installed = [] {
    platform::setDefectHandler([](const std::string& message) { ADD_FAILURE() << "defect: " << message; });
    return true;
}();

}  // namespace
