#pragma once
// Registers the user actors of dialogs ("dialogs": alerts, confirms, prompts,
// action sheets, legacy alert views and sheets) and toasts ("toasts") with
// host::UserActors. Idempotent.
void registerNativeUIActors();
