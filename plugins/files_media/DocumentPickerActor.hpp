#pragma once
// The user's side of the document chooser: {"user": "pick", "files": [path,
// ...]} chooses files in the newest chooser on screen; {"user": "dismiss"}
// (optionally with "kind": "documentPicker") cancels it.

// Adds the actor to the host's user actors (idempotent).
void registerDocumentPickerActor();
