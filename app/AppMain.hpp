#pragma once
// The application's entry: stores the process arguments for the host and runs
// the application with the delegate class AppDelegate.
int AppMain(int argc, char** argv);
// Registers the shell's and every plugin module's classes (idempotent).
void registerApplicationClasses();
