// Alerts, confirms, prompts and action sheets, and the tracking of open dialogs.
#include "plugins/nativeui/PGNativeUI.hpp"

void PGNativeUI::alert(const PGMethod&) {}
void PGNativeUI::confirm(const PGMethod&) {}
void PGNativeUI::prompt(const PGMethod&) {}
void PGNativeUI::actionSheet(const PGMethod&) {}
void PGNativeUI::_NativeObj_close(const PGMethod&) {}
void PGNativeUI::didDismissWithButtonIndex(platform::UIAlertView&, long long) {}
void PGNativeUI::actionSheetClickedButtonAtIndex(platform::UIActionSheet&, long long) {}
void PGNativeUI::alertViewController(H5CoreAlertViewController&, long long) {}
void PGNativeUI::closeDialogsSilently() {}
