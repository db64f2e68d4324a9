#pragma once
// An error object of the component: domain, code and a user-facing
// description. Operations that take an out-error fill it only when the
// caller passes one.
#include <string>

namespace apsec {

struct ComponentError {
    std::string domain;
    long code = 0;
    std::string description;
};

// Fills `*out` when the caller asked for an error.
inline void report(ComponentError* out, ComponentError error) {
    if (out) *out = std::move(error);
}

}  // namespace apsec
