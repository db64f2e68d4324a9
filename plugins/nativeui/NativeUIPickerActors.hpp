#pragma once
// Registers the user actors of date and time pickers ("datePickers"), the
// list picker ("listPicker"), waiting views ("waiting"), the application
// window's menu ("menu") and image previews ("previews") with
// host::UserActors. Idempotent.
void registerNativeUIPickerActors();
