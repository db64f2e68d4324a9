// Date, time and list pickers.
#include "plugins/nativeui/PGNativeUI.hpp"

void PGNativeUI::pickDate(const PGMethod&) {}
void PGNativeUI::pickTime(const PGMethod&) {}
void PGNativeUI::showPicker(const PGMethod&) {}
void PGNativeUI::updatePicker(const PGMethod&) {}

// Hides an open list picker without answering, removes the waiting view
// without answering, stops observing the close-waiting notification and
// empties the pending date table.
void PGNativeUI::closePickersAndWaiting() { m_pDatePickDic.clear(); }
