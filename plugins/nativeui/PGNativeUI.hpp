#pragma once
// The native user-interface plugin: dialogs (alert, confirm, prompt, action
// sheet), date, time and list pickers, toasts, the menu, the waiting view,
// the image preview and the window chrome (title bar, light/dark style).
//
// Every page method runs on the main thread. The callback ids sit inside the
// arguments (argument 1 read as a list by position for most methods): the
// method table says where, and the host opens them on entry. Unless said
// otherwise a method answers its callback at most once, or never when the
// user never acts; answers arriving after the plugin is gone go nowhere
// (every handler holds the plugin weakly).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/H5CoreAlertViewController.hpp"
#include "host/PGCallbackStream.hpp"
#include "host/PGPlugin.hpp"
#include "platform/Alerts.hpp"
#include "platform/Calendar.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/nativeui/PGPopTraceInfo.hpp"

class H5PUIToast;
class SLVCoreAppWindow;
namespace platform {
class UIView;
class UIViewController;
class UIWindow;
}  // namespace platform

// ---- pickers, menu, waiting view, preview: forward declarations
class QVPGPickerView;
class SLVUIWaitingView;
class PGNativeImageSliderView;
class SLVUIDateTimePickerViewController;
// ---- end

class PGNativeUI : public PGPlugin,
                   public platform::UIAlertViewDelegate,
                   public platform::UIActionSheetDelegate,
                   public H5CoreAlertViewControllerDelegate,
                   public platform::UIPresentationOwner {
public:
    static void registerClass();

    PGNativeUI() = default;
    ~PGNativeUI() override;

    void initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                         const std::shared_ptr<SLVCoreAppContext>& context) override;
    // The page this plugin serves is closing: drop the frame and the
    // application context; later calls use the fallbacks for a missing frame.
    // The frame id stays: answers and releases still name the page that asked.
    void onOwnFrameWillClose() override;

    // ---- dialogs (argument 1: a list read by position; the callback id is entry 1)
    // Answers {"index"} once on a tap.
    void alert(const PGMethod& m);
    // Answers the tapped index (a bare integer) once.
    void confirm(const PGMethod& m);
    // Answers {"message", "index"} once.
    void prompt(const PGMethod& m);
    // Answers 0 (cancel) or the 1-based position in the page's "buttons" once.
    void actionSheet(const PGMethod& m);
    // arguments[0]: a closable id; every open action sheet recorded under it
    // closes, the newest first, each answering -1. The dialogs a sheet takes
    // along (presented above it) answer through their owners'
    // `presentationTakenAway`.
    void _NativeObj_close(const PGMethod& m);

    // ---- pickers (defined in PGNativeUIPickers.cpp)
    // arguments[0] request key, arguments[1] [callback id, options]; answers
    // the date text once, or error -2 on cancel.
    void pickDate(const PGMethod& m);
    void pickTime(const PGMethod& m);
    // arguments[0] data, [1] cancel, [2] confirm, [3] change callback ids; the
    // change callback is a stream (keep-callback). Ignored while a list
    // picker is open; one arriving while the previous picker slides out
    // shows once that one is gone. Without a key window it answers cancel.
    void showPicker(const PGMethod& m);
    void updatePicker(const PGMethod& m);

    // ---- toast (argument 1: [message, options]); answers nothing
    void toast(const PGMethod& m);
    void closeToast(const PGMethod& m);

    // ---- menu, waiting view, preview (defined in PGNativeUIOverlays.cpp)
    // Argument 1: [menu style, item styles, selection callback id]. Streams
    // (keep-callback): {} to the style's "__plus__onclickCallbackId" on each
    // press of the menu's button, {"index"} to the selection callback on each
    // choice. Nothing without an application window.
    void showMenu(const PGMethod& m);
    void hideMenu(const PGMethod& m);  // answers nothing
    // arguments[0] id, argument 1 [title, options, callback id]: one waiting
    // view per plugin; it answers 0 once, whichever way it closes. A call
    // that shows none (one is open, or there is no window) is let go.
    void WaitingView(const PGMethod& m);
    void WaitingView_setTitle(const PGMethod& m);  // answers nothing
    void WaitingView_close(const PGMethod& m);
    // Every native UI plugin closes its waiting view (each answering its own).
    void closeWaiting(const PGMethod& m);
    // Argument 1: [image or images, options, long-press callback id]; each
    // long press on the open preview streams {"index", "url", "path"} until
    // it closes. A second preview takes the place of an open one, whose
    // long-press callback is let go with it.
    void previewImage(const PGMethod& m);
    void closePreviewImage(const PGMethod& m);  // answers nothing
    // Host callbacks (main thread).
    void hudWasHidden(SLVUIWaitingView* view);
    void longPressForIndex(long long index, const std::string& url, const std::string& path);
    void onNeedLayout() override;

    // ---- window chrome
    SyncResult isTitlebarVisible(const PGMethod& m);   // sync boolean
    void setTitlebarVisible(const PGMethod& m);        // answers nothing
    SyncResult getTitlebarHeight(const PGMethod& m);   // sync integer
    // arguments[0] style; from system 13 on, posted to the main queue.
    void setUiStyle(const PGMethod& m);

    // ---- dialog delegates (tracked dialogs)
    void didDismissWithButtonIndex(platform::UIAlertView& alertView, long long buttonIndex) override;
    void actionSheetClickedButtonAtIndex(platform::UIActionSheet& sheet, long long buttonIndex) override;
    void alertViewController(H5CoreAlertViewController& controller, long long buttonIndex) override;
    // A dialog of this plugin left the screen without a button (a controller
    // below it closed, or a sheet with nothing to tap was tapped beside): it
    // answers once as if its user had closed it: an alert {"index": -1}, a
    // confirm -1, a prompt {"message", "index": -1}, a sheet 0 (its cancel).
    void presentationTakenAway(platform::UIViewController& controller) override;

    // ---- what tests inspect
    std::size_t trackedDialogCount() const { return m_pPopTrace.size(); }
    std::size_t closableObjectCount() const {
        std::size_t n = 0;
        for (const auto& [id, records] : m_NativeObjArray) n += records.size();
        return n;
    }
    std::shared_ptr<H5PUIToast> currentToast() const { return curToast.lock(); }

protected:
    // The calling frame and application context, until the frame closes.
    std::shared_ptr<SLVCoreAppFrame> callingFrame() const;
    std::shared_ptr<SLVCoreAppContext> callingContext() const;
    // The application window of the calling context (nullptr without one).
    SLVCoreAppWindow* applicationWindow() const;
    // The key window, or the application window's view when there is none.
    std::shared_ptr<platform::UIView> keyOrApplicationView() const;
    // The controller dialogs are presented from (the key window's root,
    // followed to the innermost presented controller).
    std::shared_ptr<platform::UIViewController> presentingController() const;

    // Pickers/waiting/preview teardown, in the order destruction needs.
    void closePickersAndWaiting();
    void clearPreviews();

private:
    // Tracking of open dialogs: serial → record; closable objects: page id →
    // every open record under that id, oldest first. Every dismissal removes both.
    struct NativeObjRecord {
        std::uint64_t serial = 0;
        std::string cbid;
        std::string type;
    };
    std::uint64_t tarckObj(PGPopTraceInfo info);
    void addNativeObject(std::uint64_t serial, const std::string& uuid, const std::string& cbid,
                         const std::string& type);
    // Finds the tracked record of a dialog object.
    std::optional<std::uint64_t> serialOf(const void* dialog) const;
    // Removes a dialog's record and every closable record pointing at it.
    void untrack(std::uint64_t serial);
    void closeDialogsSilently();
    // Takes this plugin's confirms and prompts shown as system alerts off
    // screen without an answer; its alerts stay (a page may show a message
    // and close itself), shown again when something below them left.
    void closePresentedDialogsSilently(const std::vector<std::shared_ptr<platform::UIViewController>>& keptAlerts);
    // This plugin's alerts on screen, outermost first.
    std::vector<std::shared_ptr<platform::UIViewController>> alertsOnScreen() const;

    void showConfirmController(const std::string& title, const std::string& message,
                               const std::vector<std::string>& buttons, long long align, const std::string& cbid);
    // Answers a tracked dialog once and forgets it (nothing when it is gone).
    void answerDialog(std::uint64_t serial, long long value);
    // Where an action sheet points from: the calling frame when it is in a
    // superview, else the top web view, else the application window.
    std::shared_ptr<platform::UIView> sheetSourceView() const;
    void showActionSheetModern(const nlohmann::json& options, const std::string& cbid, const std::string& closeID);
    void showActionSheetLegacy(const nlohmann::json& options, const std::string& cbid, const std::string& closeID);

    // Alerts, confirms and prompts presented as system alerts answer through
    // their buttons' blocks; each is kept here under a serial until it
    // answers, with what it answers when it is taken off screen without a
    // button. `takePresented` is true once per serial.
    struct PresentedDialog {
        std::weak_ptr<platform::UIViewController> controller;
        std::string cbid;
        std::function<nlohmann::json()> sweptAnswer;
        bool isAlert = false;  // stays on screen when the page goes away
    };
    void trackPresented(std::uint64_t serial, const std::shared_ptr<platform::UIViewController>& controller,
                        const std::string& cbid, std::function<nlohmann::json()> sweptAnswer, bool isAlert = false);
    bool takePresented(std::uint64_t serial);

    std::map<std::uint64_t, PGPopTraceInfo> m_pPopTrace;
    std::uint64_t nextSerial_ = 1;
    std::map<std::string, std::vector<NativeObjRecord>> m_NativeObjArray;
    std::map<std::uint64_t, PresentedDialog> presentedDialogs_;
    std::uint64_t nextPresented_ = 1;
    std::weak_ptr<H5PUIToast> curToast;
    bool frameDropped_ = false;

    // ==== pickers, menu, waiting view, preview (members kept by PGNativeUIPickers.cpp
    // and PGNativeUIOverlays.cpp) ====
public:
    // The delegate of the host elements this plugin shows; it holds the
    // plugin weakly, so an element outliving the plugin answers nobody.
    struct ElementDelegate;
    // Observes the close-waiting notification (from creation on).
    void startObservingCloseWaiting();

private:
    // One pending date or time request: each picker answers its own.
    struct DatePickRequest {
        std::string key;
        std::string callbackId;
        std::weak_ptr<SLVUIDateTimePickerViewController> picker;
    };
public:
    // What a showPicker call asks for.
    struct ListPickRequest {
        nlohmann::json data;
        std::string cancelCb, confirmCb, changeCb;
    };

private:
    std::shared_ptr<ElementDelegate> elementDelegate();
    void presentListPicker(const ListPickRequest& request);
    // Ends a list picker request: `answered` (none when empty) gets
    // `payload`; the request's other ids are let go for `reason`.
    void endListPick(const ListPickRequest& request, const std::string& answered, const nlohmann::json& payload,
                     const std::string& reason);
    // Shows the waiting list picker once the previous one has left the screen.
    void schedulePendingPicker(std::int64_t delayMs);
    void showDateTimePicker(const std::shared_ptr<SLVUIDateTimePickerViewController>& picker, const std::string& key,
                            const std::string& callbackId, const nlohmann::json& options);
    void answerDatePick(SLVUIDateTimePickerViewController& picker, const std::optional<platform::Date>& date);
    void closeWaitingView(bool answer);
    void previewDidExit(PGNativeImageSliderView& slider);
    void previewDidExit();
    void previewLongPress(PGNativeImageSliderView& slider, long long index, const std::string& url,
                          const std::string& path);

    std::shared_ptr<ElementDelegate> elementDelegate_;
    std::map<std::uint64_t, DatePickRequest> m_pDatePickDic;  // serial → request
    std::uint64_t nextDatePick_ = 1;
    std::weak_ptr<QVPGPickerView> pickerView;
    ListPickRequest shownPick_;                      // the shown picker's ids: one answer between cancel and confirm
    PGCallbackStream pickerChange_;                  // every selection
    std::optional<ListPickRequest> pendingPicker_;   // waiting for the previous picker to slide out
    platform::TimerId pendingPickerTimer_ = 0;
    PGCallbackStream menuClick_, menuChoice_;        // presses of the menu's button, chosen items
    std::shared_ptr<SLVUIWaitingView> m_pWaitingView;
    std::uint64_t closeWaitingObserver_ = 0;
    std::weak_ptr<PGNativeImageSliderView> imageSliderView;
    PGCallbackStream m_previewLongPress;  // long presses on the open preview
    // ==== end of pickers, menu, waiting view, preview ====
};
