#pragma once
// The device's advertising identifier.
#include <string>

class QVAdSupport {
public:
    // The advertising identifier as UUID text, or "" when tracking is not
    // authorised. While the user has not decided, asks them and answers ""
    // for this call.
    static std::string getIdfaIndentify();
};
