#include "plugins/files_media/PGAudio.hpp"

// The recorder half of the audio plugin.

void PGAudio::Recorder_record(const nlohmann::json& /*args*/) {}

void PGAudio::Recorder_pause(const nlohmann::json& /*args*/) {}

void PGAudio::Recorder_stop(const nlohmann::json& /*args*/) {}

void PGAudio::closeRecorder() {}
