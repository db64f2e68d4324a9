#pragma once
// The system share sheet (activity view controller): the items it shares,
// the popover anchor used on a tablet, and the completion the sheet reports
// when the user finishes with it. Nothing is shared for real: the user's
// choice is played by `finish` (tests, the driver's "user" line). Main
// thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Views.hpp"

namespace platform {

// One item handed to the sheet.
struct ActivityItem {
    enum class Kind { Text, Image, URL };
    Kind kind = Kind::Text;
    std::string text;  // the text, or the URL
    // A decoded image: its size as displayed and the encoded bytes it came from.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> imageData;

    static ActivityItem ofText(std::string text);
    static ActivityItem ofURL(std::string url);
    static ActivityItem ofImage(int width, int height, std::vector<std::uint8_t> data);
    // "text", "image" or "url".
    const char* kindName() const;
};

// Arrow directions a popover may point in (bits).
enum UIPopoverArrowDirection : unsigned long {
    UIPopoverArrowDirectionUp = 1u << 0,
    UIPopoverArrowDirectionDown = 1u << 1,
    UIPopoverArrowDirectionLeft = 1u << 2,
    UIPopoverArrowDirectionRight = 1u << 3,
    UIPopoverArrowDirectionAny = 15,
};

// Where a sheet shown as a popover (on a tablet) is anchored.
struct UIPopoverPresentationController {
    std::weak_ptr<UIView> sourceView;
    CGRect sourceRect;
    unsigned long permittedArrowDirections = UIPopoverArrowDirectionAny;
};

class UIActivityViewController : public UIViewController {
public:
    // (activity type, completed): the activity chosen ("" when none) and
    // whether the share was carried out.
    using CompletionWithItemsHandler = std::function<void(const std::string& activityType, bool completed)>;

    // A sheet with the items in the given order and the application's own
    // activities (names); nullptr when the system cannot make one (see
    // `refuseCreation`).
    static std::shared_ptr<UIActivityViewController> initWithActivityItems(std::vector<ActivityItem> items,
                                                                           std::vector<std::string> activities = {});

    const std::vector<ActivityItem>& activityItems() const { return items_; }
    const std::vector<std::string>& applicationActivities() const { return activities_; }
    UIPopoverPresentationController& popoverPresentationController() { return popover_; }
    const UIPopoverPresentationController& popoverPresentationController() const { return popover_; }
    CompletionWithItemsHandler completionWithItemsHandler;

    // The user finishes with the sheet: it is dismissed, then the completion
    // handler runs once on the main queue with "" or `activityType`. False
    // when the sheet is not on screen or was already finished.
    bool finish(bool completed, const std::string& activityType = "");
    bool finished() const { return finished_; }
    // Taken off screen with a controller below it: the sheet finishes not
    // completed (the handler runs once with "" and false).
    void presentationTakenAway() override;

    // The sheet presented on screen, latest first; empty when none.
    static std::vector<std::shared_ptr<UIActivityViewController>> sheetsOnScreen();
    // The system refuses to make sheets while set (tests); reset by `resetForTests`.
    static void refuseCreation(bool refuse);
    static void resetForTests();

private:
    std::vector<ActivityItem> items_;
    std::vector<std::string> activities_;
    UIPopoverPresentationController popover_;
    bool finished_ = false;
};

}  // namespace platform
