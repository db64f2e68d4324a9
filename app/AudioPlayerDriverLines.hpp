#pragma once
// Script lines for audio playback: remote commands, audio interruptions and
// route changes as the device delivers them, and looks at the now-playing
// display and the audio session.
void registerAudioPlayerDriverLines();
