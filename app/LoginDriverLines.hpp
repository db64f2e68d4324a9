#pragma once
// The login side of a scripted run: the {"clock": seconds} line sets the wall
// clock the login services read expiries from (it then runs on with the main
// loop, so {"wait"} moves it), and the package's "WeChatWebAPI" setting
// (Info.plist: a base URL with its scheme, https or loopback http) points
// WeChat's web API at the address it names.
void registerLoginDriverLines();
// Reads the package's login settings; called once the package is set.
void applyLoginPackageSettings();
// A package "WeChatWebAPI" on the host's own loopback server at its default
// address (http://127.0.0.1:13131) follows the port the server bound, so
// that a run on another port asks its own package and no other run's.
void followLocalServerPort(int boundPort);
