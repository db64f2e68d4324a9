#pragma once
// The user's side of the system share sheet: {"user": "shareSheet",
// "completed": true|false} finishes the sheet on screen (shared or
// cancelled); {"user": "dismiss", "kind": "shareSheet"} cancels it.
#include <nlohmann/json.hpp>

namespace platform {
class UIActivityViewController;
}

// What the sheet shows: {"kind": "shareSheet", "items": [...]}.
nlohmann::json describeShareSheet(const platform::UIActivityViewController& sheet);
// Adds the actor to the host's user actors (idempotent).
void registerShareSheetActor();
