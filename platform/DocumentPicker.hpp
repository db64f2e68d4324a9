#pragma once
// The system document chooser. A plugin makes one, sets its delegate and
// presents it; the user (in tests: the test) picks documents, given as file
// paths, or cancels. Either ends the presentation. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/Views.hpp"

namespace platform {

class UIDocumentPickerViewController;

class UIDocumentPickerDelegate {
public:
    virtual ~UIDocumentPickerDelegate() = default;
    // The picked documents as "file://" URLs (percent-encoded paths).
    virtual void documentPickerDidPickDocumentsAtURLs(UIDocumentPickerViewController& picker,
                                                      const std::vector<std::string>& urls) = 0;
    virtual void documentPickerWasCancelled(UIDocumentPickerViewController& picker) = 0;
};

class UIDocumentPickerViewController : public UIViewController {
public:
    enum Mode { Import = 0, Open = 1, ExportToService = 2, MoveToService = 3 };

    UIDocumentPickerViewController(std::vector<std::string> documentTypes, Mode mode)
        : documentTypes_(std::move(documentTypes)), mode_(mode) {}

    const std::vector<std::string>& documentTypes() const { return documentTypes_; }
    Mode mode() const { return mode_; }
    bool allowsMultipleSelection = false;
    std::weak_ptr<UIDocumentPickerDelegate> delegate;

    // Shows the chooser (over `presenter` when given). It stays on screen
    // until a pick or a cancel.
    static void present(const std::shared_ptr<UIDocumentPickerViewController>& picker,
                        const std::shared_ptr<UIViewController>& presenter = nullptr);
    // The choosers on screen, oldest first.
    static std::vector<std::shared_ptr<UIDocumentPickerViewController>> presented();
    bool isPresented() const;

    // The user's actions. Picking more than one document from a single-pick
    // chooser keeps only the first. Nothing happens when not presented.
    void pickDocuments(const std::vector<std::string>& paths);
    void cancel();
    // Taken off screen with a controller below it: the chooser is cancelled.
    void presentationTakenAway() override;

    // "file://" URL of a path, each byte outside the unreserved set and "/"
    // percent-encoded.
    static std::string fileURLForPath(const std::string& path);

private:
    void dismiss();
    std::vector<std::string> documentTypes_;
    Mode mode_;
    std::weak_ptr<UIViewController> presenter_;
};

}  // namespace platform
