#pragma once
// The AMR step of the player: an AMR source plays from a WAV copy.
#include <string>

// Converts the AMR file at `amrPath` into a WAV file at `wavPath`; false when
// no frame could be written. Safe off the main thread.
bool convertAmrToWav(const std::string& amrPath, const std::string& wavPath);
