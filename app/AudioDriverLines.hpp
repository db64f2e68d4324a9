#pragma once
// Script lines for the microphone: its permission, the answer to a request,
// and what it hears. And the recording module the package may carry.
void registerAudioDriverLines();
// Adds the recording engine ("PGRecord") as a packaged module would.
void registerRecordModule();
