#pragma once
// Script line that writes a native view's rendering to a PNG in the sandbox.
void registerNativeViewDriverLines();
