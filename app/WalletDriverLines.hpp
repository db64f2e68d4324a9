#pragma once
// The wallet side of the "peer" script line: {"peer": "wallet", …} installs,
// removes or scripts the simulated Alipay wallet app.
#include <nlohmann/json.hpp>

class HeadlessDriver;

// Applies the line's keys to the simulated wallet and prints its settings.
bool runWalletPeerLine(HeadlessDriver& d, nlohmann::json& line);
