/*
 * Gathers the strings used as keys, values and event names in one header of inline constants,
 * which share one definition across all source files that include it. Names repeat their text,
 * except that hyphens become underscores and that progresschange and the searchInput group differ
 * from theirs. The constants are plain pointers, so == between two of them compares addresses;
 * compare the text through std::string or strcmp. Case counts in such a comparison.
 */
#pragma once
// The host's shared key strings: option keys, result keys and event names.
// Each is `g_slv_string_` followed by its key.
inline constexpr const char* g_slv_string_title = "title";
inline constexpr const char* g_slv_string_close = "close";
inline constexpr const char* g_slv_string_extras = "extras";
inline constexpr const char* g_slv_string_id = "id";
inline constexpr const char* g_slv_string_uuid = "uuid";
// SLVPluginResult::resultWithError writes "code" and "message" as literals, so a change to either
// constant has to be made there too, or error payloads keep the old key.
inline constexpr const char* g_slv_string_code = "code";
inline constexpr const char* g_slv_string_message = "message";
inline constexpr const char* g_slv_string_evt = "evt";
inline constexpr const char* g_slv_string_args = "args";
inline constexpr const char* g_slv_string_url = "url";
inline constexpr const char* g_slv_string_styles = "styles";
inline constexpr const char* g_slv_string_content = "content";
inline constexpr const char* g_slv_string_href = "href";
inline constexpr const char* g_slv_string_description = "description";
inline constexpr const char* g_slv_string_corpid = "corpid";
inline constexpr const char* g_slv_string_path = "path";
inline constexpr const char* g_slv_string_nativeClient = "nativeClient";
// Script path prefixes.
inline constexpr const char* g_slv_string__www = "_www";
// The second underscore in the name belongs to the text. "_doc" is also how "_documents" begins,
// so a bare prefix test takes "_documents/a.txt" for "_doc" and leaves "uments/a.txt"; test the
// longer prefix first or check for the slash.
inline constexpr const char* g_slv_string__doc = "_doc";
inline constexpr const char* g_slv_string__documents = "_documents";
inline constexpr const char* g_slv_string__downloads = "_downloads";

// Windows: style keys, event names and answer keys.
inline constexpr const char* g_slv_string_background = "background";
inline constexpr const char* g_slv_string_bottom = "bottom";
inline constexpr const char* g_slv_string_height = "height";
inline constexpr const char* g_slv_string_left = "left";
inline constexpr const char* g_slv_string_margin = "margin";
inline constexpr const char* g_slv_string_opacity = "opacity";
inline constexpr const char* g_slv_string_right = "right";
inline constexpr const char* g_slv_string_top = "top";
inline constexpr const char* g_slv_string_width = "width";
inline constexpr const char* g_slv_string_position = "position";
inline constexpr const char* g_slv_string_dock = "dock";
inline constexpr const char* g_slv_string_center = "center";
inline constexpr const char* g_slv_string_type = "type";
inline constexpr const char* g_slv_string_target = "target";
// This is the word itself, which is not the same as a missing key or a JSON null.
inline constexpr const char* g_slv_string_none = "none";
// A hyphen cannot stand in a C++ name, hence the underscores. The text keeps its hyphens, so a
// name cannot be turned into its value by dropping the prefix.
inline constexpr const char* g_slv_string_zoom_fade_out = "zoom-fade-out";
inline constexpr const char* g_slv_string_zoom_out = "zoom-out";

// Window event names (page-visible).
inline constexpr const char* g_slv_string_loaded = "loaded";
inline constexpr const char* g_slv_string_titleUpdate = "titleUpdate";
inline constexpr const char* g_slv_string_loading = "loading";
inline constexpr const char* g_slv_string_failed = "failed";
inline constexpr const char* g_slv_string_show = "show";
inline constexpr const char* g_slv_string_hide = "hide";
inline constexpr const char* g_slv_string_popGesture = "popGesture";
inline constexpr const char* g_slv_string_maskClick = "maskClick";
inline constexpr const char* g_slv_string_recovery = "recovery";
inline constexpr const char* g_slv_string_slideBounce = "slideBounce";
// All lower case, unlike progressChanged below; a listener has to use the exact spelling of each.
inline constexpr const char* g_slv_string_selectchanged = "selectchanged";
inline constexpr const char* g_slv_string_rendered = "rendered";
inline constexpr const char* g_slv_string_resize = "resize";
inline constexpr const char* g_slv_string_rendering = "rendering";
// The name and the text differ here: the event is "progressChanged", with a capital C and a final
// d. Searching the code for one spelling does not find the other.
inline constexpr const char* g_slv_string_progresschange = "progressChanged";
inline constexpr const char* g_slv_string_pullToRefresh = "pullToRefresh";
// The four searchInput names leave out the start of their text: searchInputChanged stands for
// "titleNViewSearchInputChanged".
inline constexpr const char* g_slv_string_searchInputChanged = "titleNViewSearchInputChanged";
inline constexpr const char* g_slv_string_searchInputConfirmed = "titleNViewSearchInputConfirmed";
inline constexpr const char* g_slv_string_searchInputClicked = "titleNViewSearchInputClicked";
inline constexpr const char* g_slv_string_searchInputFocusChanged = "titleNViewSearchInputFocusChanged";

// Key events.
inline constexpr const char* g_slv_string_back = "back";
// "back" is the beginning of both "backbutton" and "background", so these need a comparison of the
// whole text.
inline constexpr const char* g_slv_string_backbutton = "backbutton";

// Page services: navigator and XMLHttpRequest answers.
inline constexpr const char* g_slv_string_light = "light";
// From here to error the block repeats host/SLVPageStrings.hpp. Inline constants defined in two
// headers must stay identical, so edit both together; including both in one source file is a
// redefinition.
inline constexpr const char* g_slv_string_dark = "dark";
inline constexpr const char* g_slv_string_authorized = "authorized";
inline constexpr const char* g_slv_string_denied = "denied";
inline constexpr const char* g_slv_string_notDetermined = "notDetermined";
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

// Native dialogs, toasts and chrome.
inline constexpr const char* g_slv_string_cancel = "cancel";
inline constexpr const char* g_slv_string_style = "style";
inline constexpr const char* g_slv_string_popover = "popover";
inline constexpr const char* g_slv_string_duration = "duration";
// Only the prefix makes this a legal name, since long alone is a C++ keyword.
inline constexpr const char* g_slv_string_long = "long";
inline constexpr const char* g_slv_string_align = "align";
inline constexpr const char* g_slv_string_index = "index";
inline constexpr const char* g_slv_string_baseURL = "baseURL";
// Native view drawing and transitions.
inline constexpr const char* g_slv_string_tag = "tag";
inline constexpr const char* g_slv_string_src = "src";
inline constexpr const char* g_slv_string_color = "color";
inline constexpr const char* g_slv_string_text = "text";
inline constexpr const char* g_slv_string_fontSrc = "fontSrc";
inline constexpr const char* g_slv_string_family = "family";
inline constexpr const char* g_slv_string_slide_in_right = "slide-in-right";
// Differs from the constant above only in the middle word, in against out, so take care when
// copying either.
inline constexpr const char* g_slv_string_slide_out_right = "slide-out-right";
