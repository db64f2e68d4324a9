/*
 * Defines text constants for page-service answers. host/SLVStrings.hpp defines the same names, so
 * a source file can include either header but not both, and a value changed here must be changed
 * there too.
 */
#pragma once
// Key strings of the page-service answers (navigator and XMLHttpRequest).
inline constexpr const char* g_slv_string_light = "light";
inline constexpr const char* g_slv_string_dark = "dark";
inline constexpr const char* g_slv_string_authorized = "authorized";
inline constexpr const char* g_slv_string_denied = "denied";
inline constexpr const char* g_slv_string_notDetermined = "notDetermined";
// SLVLocalServer::shortcutPage spells appid, stream, name and icon as its own literals; editing
// these constants does not change what it reads.
inline constexpr const char* g_slv_string_appid = "appid";
inline constexpr const char* g_slv_string_stream = "stream";
inline constexpr const char* g_slv_string_name = "name";
inline constexpr const char* g_slv_string_icon = "icon";
inline constexpr const char* g_slv_string_readyState = "readyState";
inline constexpr const char* g_slv_string_status = "status";
inline constexpr const char* g_slv_string_header = "header";
inline constexpr const char* g_slv_string_statusText = "statusText";
inline constexpr const char* g_slv_string_totalSize = "totalSize";
inline constexpr const char* g_slv_string_responseText = "responseText";
inline constexpr const char* g_slv_string_revSize = "revSize";
inline constexpr const char* g_slv_string_error = "error";
