#pragma once
// Lengths that pages give as a number or as a text: "120", "120px" or a
// percentage "50%" of a reference length (the image, view or screen size the
// length is measured against).
//
// Page values are untrusted. A measurement is a finite length of 0 or more;
// anything else (a negative or non-finite number, a text that does not read
// whole as one of the forms above, a value of another type) is a failure,
// reported as -1.
#include <nlohmann/json.hpp>

// The value measured against `reference`; -1 on failure.
double PT_Parse_GetMeasurement(const nlohmann::json& value, double reference);
