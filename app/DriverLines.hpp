#pragma once
// Every script line kind and show name the application adds to the driver, in
// one place for the executable and everything else that plays its scripts.
void registerApplicationDriverLines();
