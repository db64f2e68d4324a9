/*
 * Defines shared string constants, inline so that the files including this header use one
 * definition of each. They are plain pointers, so `==` between two of them compares addresses;
 * compare the text, for example through `std::string`.
 */
#pragma once
// The host's key strings used by windows: style keys, event names and answer
// keys. Each is `g_slv_string_` followed by its key.

// Style keys.
inline constexpr const char* g_slv_string_background = "background";
// Renaming a constant is a change inside the host, but changing its text changes the key that is
// looked up or sent.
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
inline constexpr const char* g_slv_string_none = "none";
inline constexpr const char* g_slv_string_zoom_fade_out = "zoom-fade-out";
inline constexpr const char* g_slv_string_zoom_out = "zoom-out";

// Window event names (page-visible).
inline constexpr const char* g_slv_string_loaded = "loaded";
// Case is part of the text: `titleUpdate` has a capital letter, while `selectchanged` further down
// has none.
inline constexpr const char* g_slv_string_titleUpdate = "titleUpdate";
inline constexpr const char* g_slv_string_loading = "loading";
inline constexpr const char* g_slv_string_failed = "failed";
inline constexpr const char* g_slv_string_show = "show";
inline constexpr const char* g_slv_string_hide = "hide";
inline constexpr const char* g_slv_string_popGesture = "popGesture";
inline constexpr const char* g_slv_string_maskClick = "maskClick";
inline constexpr const char* g_slv_string_recovery = "recovery";
inline constexpr const char* g_slv_string_slideBounce = "slideBounce";
inline constexpr const char* g_slv_string_selectchanged = "selectchanged";
inline constexpr const char* g_slv_string_rendered = "rendered";
inline constexpr const char* g_slv_string_resize = "resize";
inline constexpr const char* g_slv_string_rendering = "rendering";
// The text is not the constant's suffix here: the event is spelled `progressChanged`, with a final
// d and a capital C.
inline constexpr const char* g_slv_string_progresschange = "progressChanged";
inline constexpr const char* g_slv_string_pullToRefresh = "pullToRefresh";
// The four search input events carry a `titleNView` prefix in their text that the constant names
// leave out, so the text cannot be derived from the name.
inline constexpr const char* g_slv_string_searchInputChanged = "titleNViewSearchInputChanged";
inline constexpr const char* g_slv_string_searchInputConfirmed = "titleNViewSearchInputConfirmed";
inline constexpr const char* g_slv_string_searchInputClicked = "titleNViewSearchInputClicked";
inline constexpr const char* g_slv_string_searchInputFocusChanged = "titleNViewSearchInputFocusChanged";

// Key events.
inline constexpr const char* g_slv_string_back = "back";
// A different key from `back` above; text comparison does not treat one as the other.
inline constexpr const char* g_slv_string_backbutton = "backbutton";
