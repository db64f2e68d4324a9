#pragma once
// Script lines that play the device: sensor readings ({"event": "motion"},
// {"event": "proximity"}) and the files it shows outside the sandbox
// ({"device": {"systemFiles": [...]}}).
void registerDeviceDriverLines();
