// The menu, the waiting view and the image preview.
#include "plugins/nativeui/PGNativeUI.hpp"

void PGNativeUI::showMenu(const PGMethod&) {}
void PGNativeUI::hideMenu(const PGMethod&) {}
void PGNativeUI::WaitingView(const PGMethod&) {}
void PGNativeUI::WaitingView_setTitle(const PGMethod&) {}
void PGNativeUI::WaitingView_close(const PGMethod&) {}
void PGNativeUI::closeWaiting(const PGMethod&) {}
void PGNativeUI::previewImage(const PGMethod&) {}
void PGNativeUI::closePreviewImage(const PGMethod&) {}
void PGNativeUI::hudWasHidden(SLVUIWaitingView*) {}
void PGNativeUI::longPressForIndex(long long, const std::string&, const std::string&) {}
void PGNativeUI::onNeedLayout() {}

// Empties the preview table.
void PGNativeUI::clearPreviews() { m_previewImgDic.clear(); }
