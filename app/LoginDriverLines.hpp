#pragma once
// The login side of a scripted run: the {"clock": seconds} line sets the wall
// clock the login services read expiries from (it then runs on with the main
// loop, so {"wait"} moves it), and the package's "WeChatWebAPI" setting
// (Info.plist: a base URL with its scheme, https or loopback http) points
// WeChat's web API at the address it names.
void registerLoginDriverLines();
// Reads the package's login settings; called once the package is set.
void applyLoginPackageSettings();
