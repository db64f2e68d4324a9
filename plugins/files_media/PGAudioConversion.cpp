#include "plugins/files_media/PGAudioConversion.hpp"

bool convertAmrToWav(const std::string& /*amrPath*/, const std::string& /*wavPath*/) { return false; }
