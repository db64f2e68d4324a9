#pragma once
// Defects: the system breaking one of its own rules (an answer to a page call
// that was already answered, ...), as opposed to bad input from outside. The
// offending action is dropped by its caller and the defect reported here.
//
// By default a report writes one {"error": ...} line to standard error. The
// test support library installs a handler that fails the running test.
#include <functional>
#include <string>

namespace platform {

using DefectHandler = std::function<void(const std::string& message)>;

// Reports a defect to the installed handler; safe from any thread.
void reportDefect(const std::string& message);
// Installs `handler` (nullptr: the default) and returns the one it replaces.
DefectHandler setDefectHandler(DefectHandler handler);

}  // namespace platform
