#pragma once
// Puts every process-wide piece of the application (main queue, notification
// centre, application and device models, simulated peers, audio, the host
// runtime's singletons and the connectors' shared state) back to how a fresh
// process starts, so that in-process runs (the driver-line fuzz target, the
// sequence sweep) can launch the application again and again without one run
// seeing what the last left behind. Main thread only, with no application
// running.
void resetProcessState();
