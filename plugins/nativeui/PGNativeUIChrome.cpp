// The toast, the title bar and the interface style.
#include "plugins/nativeui/PGNativeUI.hpp"

void PGNativeUI::toast(const PGMethod&) {}
void PGNativeUI::closeToast(const PGMethod&) {}
SyncResult PGNativeUI::isTitlebarVisible(const PGMethod&) { return resultWithBool(false); }
void PGNativeUI::setTitlebarVisible(const PGMethod&) {}
SyncResult PGNativeUI::getTitlebarHeight(const PGMethod&) { return resultWithInt(0); }
void PGNativeUI::setUiStyle(const PGMethod&) {}
