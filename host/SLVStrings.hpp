#pragma once
// The host's shared key strings: option keys, result keys and event names.
// Each is `g_slv_string_` followed by its key.
namespace host_strings {}

inline constexpr const char* g_slv_string_title = "title";
inline constexpr const char* g_slv_string_close = "close";
inline constexpr const char* g_slv_string_extras = "extras";
inline constexpr const char* g_slv_string_id = "id";
inline constexpr const char* g_slv_string_uuid = "uuid";
inline constexpr const char* g_slv_string_code = "code";
inline constexpr const char* g_slv_string_message = "message";
inline constexpr const char* g_slv_string_evt = "evt";
inline constexpr const char* g_slv_string_args = "args";
inline constexpr const char* g_slv_string_url = "url";
inline constexpr const char* g_slv_string_styles = "styles";
// Script path prefixes.
inline constexpr const char* g_slv_string__www = "_www";
inline constexpr const char* g_slv_string__doc = "_doc";
inline constexpr const char* g_slv_string__documents = "_documents";
inline constexpr const char* g_slv_string__downloads = "_downloads";
