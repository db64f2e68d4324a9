#pragma once
// The executable's --local-port: the port of the host's loopback server (the
// shortcut page and the package's www files). 13131 by default; 0 takes any
// free port, so that runs side by side never reach each other's server.
#include <ostream>
#include <string>

// Reads the option's value, a port from 0 to 65535, into `port`. False, with
// `error` set, when it is not one.
bool parseLocalPortOption(const std::string& text, int& port, std::string& error);

// Once the engine has started: the port the server listens on, printed once
// on `out` as {"localServer": {"port": N}} (requests to the package's address
// of the server, http://127.0.0.1:13131, go there); or, when the port was
// taken, an {"error"} line naming it on `err`, and the run goes on with the
// server off (those requests are then refused).
void reportLocalServer(std::ostream& out, std::ostream& err);
