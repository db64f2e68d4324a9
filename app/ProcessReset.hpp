#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

class AppDelegate;

// Puts every process-wide piece of the application (main queue, notification
// centre, application and device models, simulated peers, audio, cookies,
// the host runtime's singletons, the connectors' shared state and trackers,
// and the risk component's caches) back to how a fresh process starts, so that in-process runs (the driver-line fuzz target, the
// sequence sweep) can launch the application again and again without one run
// seeing what the last left behind. Main thread only, with no application
// running.
void resetProcessState();

// Registers the application's classes, plugins and driver lines once per
// process, making the calling thread the main thread; answers the object
// runtime's mark after them (for `endInProcessRun`).
std::size_t registerApplicationOnce();

// An in-process run of the application, as the executable runs it with its
// defaults: `resetProcessState`, then a fresh temporary sandbox, the clock at
// `secondsSince1970` following the main loop, `package` as the application
// package, the loopback server off (its address refused, never another
// run's), and WeChat's hosts and web API at a closed loopback port; then the
// launch.
std::shared_ptr<AppDelegate> launchInProcess(const std::filesystem::path& package, double secondsSince1970);
// Ends such a run: work in flight may end within `waitMs`, then `delegate`
// is let go, the process reset, the object runtime rolled back to `mark`
// and the sandbox removed.
void endInProcessRun(std::shared_ptr<AppDelegate> delegate, std::size_t mark, std::int64_t waitMs);
