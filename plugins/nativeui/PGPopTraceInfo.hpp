#pragma once
// One open dialog tracked by the native UI plugin until it is dismissed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Alerts.hpp"

class H5CoreAlertViewController;

// What shows the dialog, and so how its answer is built.
enum PGPopTraceType : std::int64_t {
    PGPopTraceTypeCoreAlert = 3,       // confirm on the host alert controller: the button index
    PGPopTraceTypeAlertView = 4,       // prompt on the legacy alert view: {message, index}
    PGPopTraceTypeActionSheet = 5,     // legacy action sheet: 0 cancel, else the 1-based position
    PGPopTraceTypeAlertSheet = 6,      // action sheet on the alert controller: as type 5
};

class PGPopTraceInfo {
public:
    static PGPopTraceInfo infoWithType(std::int64_t type, std::string cb) {
        PGPopTraceInfo info;
        info.type = type;
        info.JSCbID = std::move(cb);
        return info;
    }
    std::int64_t type = 0;
    std::string JSCbID;
    // The dialog object: one of these is set.
    std::shared_ptr<platform::UIAlertView> alertView;
    std::shared_ptr<H5CoreAlertViewController> coreAlert;
    std::shared_ptr<platform::UIAlertController> alertController;
    std::shared_ptr<platform::UIActionSheet> actionSheet;
    // One entry per page button that has a title: 1 destructive, 0 otherwise.
    std::vector<int> buttonIndexs;
    // Legacy sheet: sheet button index → 1-based position in the page's list.
    std::vector<long long> sheetAnswers;

    const void* dialog() const {
        if (alertView) return alertView.get();
        if (coreAlert) return coreAlert.get();
        if (alertController) return alertController.get();
        return actionSheet.get();
    }
};
