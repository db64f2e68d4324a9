#pragma once
// The instant-app share host: where an instant app's share links point and
// where short links are asked for. It is a package setting, Info.plist key
// "QVInstantAppShareHost", holding a base URL with its scheme
// ("https://share.example.com", "http://127.0.0.1:8080"); the scheme is used
// as given, never probed. Without a well-formed setting the host is the
// loopback address with no listener, "http://127.0.0.1:9", so nothing leaves
// the machine.
#include <string>

namespace host {

inline constexpr const char* kInstantAppShareHostKey = "QVInstantAppShareHost";
inline constexpr const char* kDefaultInstantAppShareHost = "http://127.0.0.1:9";

// "scheme://host[:port]" (no trailing "/").
std::string instantAppShareHost();

}  // namespace host
