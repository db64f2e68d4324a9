/*
 * Keeps one process-wide list of the choosers on screen and turns a pick or a cancel into a single
 * delegate call. Presenting lists a chooser and tries to show it over the innermost controller.
 * Picking and cancelling both check the list, dismiss the chooser and then call the delegate, so a
 * second action on the same chooser finds it unlisted and does nothing.
 */
#include "platform/DocumentPicker.hpp"

#include <algorithm>
#include <mutex>

#include "platform/AsciiText.hpp"

namespace platform {
namespace {
std::vector<std::shared_ptr<UIDocumentPickerViewController>>& onScreen() {
    static std::vector<std::shared_ptr<UIDocumentPickerViewController>> list;
    return list;
}
}  // namespace

void UIDocumentPickerViewController::present(const std::shared_ptr<UIDocumentPickerViewController>& picker,
                                             const std::shared_ptr<UIViewController>& presenter) {
    if (!picker || picker->isPresented()) return;
    onScreen().push_back(picker);
    // Shown over whatever the presenter already shows, which stays on screen.
    auto over = innermostPresented(presenter);
    // Past the bound of the walk, the chooser stays listed without a presenter
    // rather than taking the place of what the last one shows.
    if (over && over->presentViewController(picker, false, nullptr)) picker->presenter_ = over;
}

std::vector<std::shared_ptr<UIDocumentPickerViewController>> UIDocumentPickerViewController::presented() {
    // A copy, so a caller can dismiss choosers while walking the result.
    return onScreen();
}

bool UIDocumentPickerViewController::isPresented() const {
    const auto& list = onScreen();
    return std::any_of(list.begin(), list.end(), [this](const auto& p) { return p.get() == this; });
}

void UIDocumentPickerViewController::dismiss() {
    // The list entry goes first: should the presenter's dismissal lead back into
    // presentationTakenAway, cancel finds the chooser unlisted and returns.
    auto& list = onScreen();
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& p) { return p.get() == this; }), list.end());
    if (auto presenter = presenter_.lock())
        if (presenter->presentedViewController().get() == this) presenter->dismissViewController();
}

void UIDocumentPickerViewController::pickDocuments(const std::vector<std::string>& paths) {
    if (!isPresented()) return;
    // The list may hold the last reference, which dismiss drops; this one keeps the chooser alive
    // through the delegate call.
    auto self = std::static_pointer_cast<UIDocumentPickerViewController>(shared_from_this());
    std::vector<std::string> urls;
    for (const auto& p : paths) {
        urls.push_back(fileURLForPath(p));
        if (!allowsMultipleSelection) break;
    }
    // An empty `paths` still dismisses the chooser and gives the delegate an empty list.
    dismiss();
    if (auto d = delegate.lock()) d->documentPickerDidPickDocumentsAtURLs(*self, urls);
}

void UIDocumentPickerViewController::cancel() {
    if (!isPresented()) return;
    auto self = std::static_pointer_cast<UIDocumentPickerViewController>(shared_from_this());
    dismiss();
    if (auto d = delegate.lock()) d->documentPickerWasCancelled(*self);
}

void UIDocumentPickerViewController::presentationTakenAway() { cancel(); }

std::string UIDocumentPickerViewController::fileURLForPath(const std::string& path) {
    return "file://" + percentEscape(path, "-_.~/");
}

}  // namespace platform
