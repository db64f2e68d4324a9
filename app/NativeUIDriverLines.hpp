#pragma once
// The "user" script line: plays the user on what is presented (dialogs,
// toasts, pickers, waiting views, previews) through host::UserActors.
void registerNativeUIDriverLines();
