/*
 * Hands AMR to WAV conversion straight to VoiceConverter and returns its result.
 */
#include "plugins/files_media/PGAudioConversion.hpp"

#include "plugins/files_media/VoiceConverter.hpp"

bool convertAmrToWav(const std::string& amrPath, const std::string& wavPath) {
    return VoiceConverter::amrToWav(amrPath, wavPath);
}
