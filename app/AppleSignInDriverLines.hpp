#pragma once
// The system sign-in side of the "peer" script line: {"peer": "appleid", …}
// sets what the simulated Sign in with Apple answers.
#include <nlohmann/json.hpp>

class HeadlessDriver;

// Applies the line's keys to the simulated system sign-in and prints its
// settings.
bool runAppleIDPeerLine(HeadlessDriver& d, nlohmann::json& line);
