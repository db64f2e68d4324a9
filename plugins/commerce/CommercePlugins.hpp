#pragma once
// Registers this module's plugin classes with the object runtime.
void registerCommercePlugins();
