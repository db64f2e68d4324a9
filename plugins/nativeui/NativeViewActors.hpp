#pragma once
// Registers the user actor of native views ("nviews") with host::UserActors:
// what the shown views hold and how a tap or typed text reaches them.
// Idempotent.
void registerNativeViewActors();
