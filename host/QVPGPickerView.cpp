/*
 * Turns page-supplied JSON into a picker that slides up from the bottom edge. configure() stores
 * the columns and chosen rows, then builds the views once or reloads them; the wheel reads its
 * counts and titles back out of dataRange through the data source methods, and didSelectRow()
 * writes turns into dataValue. _show() and _hide() move the sheet and fade the backdrop, with
 * isAnimating keeping them from overlapping. Confirm, cancel and closeWithoutAnswer() all set
 * answered_, which nothing clears, so one object gives at most one answer.
 */
#include "host/QVPGPickerView.hpp"

#include <algorithm>

#include "host/PGPluginParamHelper.hpp"
#include "host/QVLocalizable.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "platform/ViewAnimation.hpp"

namespace {

// Names UIKit uses to tell assistive technology about changed content: this one is posted as the
// sheet appears, the next once it has gone.
constexpr const char* kLayoutChanged = "UIAccessibilityLayoutChangedNotification";
constexpr const char* kScreenChanged = "UIAccessibilityScreenChangedNotification";

// Read afresh on each use, so a show or hide aims at the current bounds, not those seen by
// build().
platform::CGRect screen() { return platform::UIScreen::mainScreen().bounds(); }

// A page's index: a whole number in range, else nullopt (selects row 0).
std::optional<long long> indexOf(const nlohmann::json& value) {
    // A text such as "2" is not a number, so its column starts at row 0.
    if (!value.is_number()) return std::nullopt;
    auto n = PGPluginParamHelper::toInt64(value);
    if (!n) return std::nullopt;
    return static_cast<long long>(*n);
}

}  // namespace

std::string QVPGPickerView::rowText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Compact JSON text, so 12 shows as "12" and null as "null". The replace handler substitutes
    // invalid UTF-8 instead of letting dump() throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<platform::UIView> QVPGPickerView::pickerView() {
    if (!sheet_) build();
    return sheet_;
}

std::shared_ptr<platform::UIPickerView> QVPGPickerView::picker() {
    if (!wheel_) build();
    return wheel_;
}

// Keys are taken independently: an absent or non-array "range" or "value" leaves the earlier one
// in place, so an update may carry just one of them.
void QVPGPickerView::configure(const nlohmann::json& data) {
    // Data that is not an object changes nothing stored, but the views still exist afterwards.
    if (!data.is_object()) {
        if (wheel_) refresh();
        else build();
        return;
    }
    if (auto range = data.find("range"); range != data.end() && range->is_array()) {
        // One entry that is not an array rejects the whole range and leaves zero columns;
        // [["a","b"],"c"] gives an empty wheel. Columns therefore are arrays wherever their size
        // is read later.
        const bool columns = std::all_of(range->begin(), range->end(), [](const auto& c) { return c.is_array(); });
        dataRange = columns ? *range : nlohmann::json::array();
    }
    if (auto value = data.find("value"); value != data.end() && value->is_array()) dataValue = *value;
    if (wheel_) refresh();
    else build();
}

// Runs once, when the first caller needs the sheet or wheel. The view must already be owned by a
// shared_ptr, because shared_from_this() below throws otherwise; a constructor cannot call this.
void QVPGPickerView::build() {
    const platform::CGRect bounds = screen();
    frame = bounds;
    // Going through JSON text gives "0.4", where std::to_string would give "0.400000".
    backgroundColor = "rgba(0,0,0," + QVPGPickerView::rowText(kBackdropAlpha) + ")";
    hidden = true;
    alpha = 0;

    double sheetHeight = kSheetHeight;
    const auto profile = platform::Device::currentDevice().profile();
    // The sheet grows by the bottom inset: an inset of 34 gives 260 + 34 = 294 points.
    if (platform::UIScreen::mainScreen().systemMajorVersion() >= 11) sheetHeight += profile.safeAreaInsets.bottom;
    // Starts just below the visible area, with its top at the screen's full height, so that
    // _show() can slide it up.
    sheet_ = std::make_shared<platform::UIView>(
        platform::CGRectMake(0, bounds.size.height, bounds.size.width, sheetHeight));
    sheet_->tag = "sheet";
    addSubview(sheet_);

    auto toolbar = std::make_shared<platform::UIView>(platform::CGRectMake(0, 0, bounds.size.width, kToolbarHeight));
    toolbar->tag = "toolbar";
    sheet_->addSubview(toolbar);
    // A description of the buttons rather than views: tapToolbarButton() matches by title and
    // describe() lists the Button entries. The flexible space stands between Cancel and OK.
    toolbar_ = {{ToolbarItem::FixedSpace, kToolbarEdgeSpace, ""},
                {ToolbarItem::Button, 0, QVLocalizable::userLocalizedStringForKey("Cancel")},
                {ToolbarItem::FlexibleSpace, 0, ""},
                {ToolbarItem::Button, 0, QVLocalizable::userLocalizedStringForKey("OK")},
                {ToolbarItem::FixedSpace, kToolbarEdgeSpace, ""}};

    // The wheel takes what the toolbar leaves, so a 294-point sheet gives it 294 - 44 = 250
    // points.
    wheel_ = std::make_shared<platform::UIPickerView>(
        platform::CGRectMake(0, kToolbarHeight, bounds.size.width, sheetHeight - kToolbarHeight));
    auto self = std::static_pointer_cast<QVPGPickerView>(shared_from_this());
    wheel_->dataSource = self;
    wheel_->delegate = self;
    // From system 13 the colour follows the interface style.
    const bool dark = platform::UIScreen::mainScreen().systemMajorVersion() >= 13 && profile.userInterfaceStyle == 2;
    wheel_->backgroundColor = dark ? "rgba(0,0,0,0.9)" : "rgba(255,255,255,0.95)";
    sheet_->addSubview(wheel_);
    // Comes last because the wheel needs its data source before it can load columns.
    refresh();
}

// Makes the wheel match dataRange and dataValue. Needs wheel_ to exist, which configure() checks
// and build() ensures.
void QVPGPickerView::refresh() {
    // Reloading comes first so that the row counts and selections below apply to the new columns.
    wheel_->reloadAllComponents();
    for (std::size_t c = 0; c < dataRange.size(); ++c) {
        // Pads short values with 0 as the loop advances, so dataValue[c] exists on the next use:
        // three columns with [1] become [1,0,0]. Extra values are kept.
        if (dataValue.size() <= c) dataValue.insert(dataValue.begin() + static_cast<std::ptrdiff_t>(c), 0);
        const long long column = static_cast<long long>(c);
        const auto index = indexOf(dataValue[c]);
        const long long rows = wheel_->numberOfRowsInComponent(column);
        // Only the wheel falls back to row 0; dataValue keeps what was sent. With three rows, a
        // value of 5 selects row 0 while the stored value stays 5 until that column is turned.
        wheel_->selectRow(index && *index >= 0 && *index < rows ? *index : 0, column, false);
    }
}

void QVPGPickerView::showWithData(const nlohmann::json& data) {
    // Must precede _show(): the first configuration builds the view hidden with alpha 0, and
    // _show() then reveals it.
    configure(data);
    _show();
}

void QVPGPickerView::updateData(const nlohmann::json& data) { configure(data); }

long long QVPGPickerView::numberOfComponentsInPickerView(platform::UIPickerView&) {
    return static_cast<long long>(dataRange.size());
}

// A column outside dataRange counts as empty, and titleForRow() likewise answers with an empty
// text.
long long QVPGPickerView::numberOfRowsInComponent(platform::UIPickerView&, long long component) {
    if (component < 0 || static_cast<std::size_t>(component) >= dataRange.size()) return 0;
    return static_cast<long long>(dataRange[static_cast<std::size_t>(component)].size());
}

double QVPGPickerView::rowHeightForComponent(platform::UIPickerView&, long long) { return kRowHeight; }

std::string QVPGPickerView::titleForRow(platform::UIPickerView&, long long row, long long component) {
    if (component < 0 || static_cast<std::size_t>(component) >= dataRange.size()) return "";
    const auto& column = dataRange[static_cast<std::size_t>(component)];
    if (row < 0 || static_cast<std::size_t>(row) >= column.size()) return "";
    return rowText(column[static_cast<std::size_t>(row)]);
}

// Records a turn and reports the full list of values, not just the changed column.
void QVPGPickerView::didSelectRow(platform::UIPickerView&, long long row, long long component) {
    if (component < 0) return;
    const auto c = static_cast<std::size_t>(component);
    while (dataValue.size() < c) dataValue.push_back(0);
    // Earlier columns without a value are filled with 0 first: turning column 2 to row 4 on an
    // empty list gives [0,0,4].
    if (dataValue.size() == c) dataValue.push_back(row);
    else dataValue[c] = row;
    if (changeBlock) changeBlock(nlohmann::json(dataValue));
}

// Attaches the picker to the key window, then animates it in. A call during an animation still
// attaches it but starts no second animation.
void QVPGPickerView::_show() {
    auto key = platform::UIApplication::shared().keyWindow();
    auto self = std::static_pointer_cast<QVPGPickerView>(shared_from_this());
    if (key) key->addSubview(self);
    if (isAnimating) return;
    isAnimating = true;
    hidden = false;
    platform::NotificationCenter::defaultCenter().post(kLayoutChanged, picker().get());
    const platform::CGRect bounds = screen();
    // The target keeps the sheet's size and moves only its top: on an 812-point screen a 294-point
    // sheet stops at 812 - 294 = 518.
    platform::CGRect to = pickerView()->frame;
    to.origin.y = bounds.size.height - to.size.height;
    // The completion holds a shared_ptr, so the picker outlives the animation even if its owner
    // lets go.
    platform::UIViewAnimation::animate({{sheet_, to, std::nullopt}, {self, std::nullopt, 1.0}},
                                       {.duration = kAnimationSeconds},
                                       [self](bool) { self->isAnimating = false; });
}

// Slides the sheet back below the screen and detaches the picker only when the animation ends. It
// answers nobody; _done() and _cancel() do that.
void QVPGPickerView::_hide() {
    if (isAnimating) return;
    isAnimating = true;
    auto self = std::static_pointer_cast<QVPGPickerView>(shared_from_this());
    platform::CGRect to = pickerView()->frame;
    to.origin.y = screen().size.height;
    platform::UIViewAnimation::animate({{sheet_, to, std::nullopt}, {self, std::nullopt, 0.0}},
                                       {.duration = kAnimationSeconds}, [self](bool) {
                                           self->hidden = true;
                                           self->isAnimating = false;
                                           // Posted before removal, while the superview can still
                                           // be named as the object.
                                           platform::NotificationCenter::defaultCenter().post(
                                               kScreenChanged, self->superview().get());
                                           self->removeFromSuperview();
                                       });
}

void QVPGPickerView::_done() {
    if (isAnimating || answered_) return;
    // Set before the hide and the callback, so a second press, or one made from inside the
    // callback, does nothing.
    answered_ = true;
    _hide();
    if (confirmBlock) confirmBlock(nlohmann::json(dataValue));
}

void QVPGPickerView::_cancel() {
    if (isAnimating || answered_) return;
    answered_ = true;
    _hide();
    if (cancelBlock) cancelBlock();
}

// Clearing the blocks first ensures no later event on this picker calls into an owner that is
// going away.
void QVPGPickerView::closeWithoutAnswer() {
    answered_ = true;
    confirmBlock = nullptr;
    changeBlock = nullptr;
    cancelBlock = nullptr;
    if (!isAnimating) {
        _hide();
        return;
    }
    // A show still running would hold a hide back: take the picker away now.
    hidden = true;
    removeFromSuperview();
}

std::shared_ptr<QVPGPickerView> QVPGPickerView::shownPicker() {
    auto shown = shownPickers();
    return shown.empty() ? nullptr : shown.front();
}

std::vector<std::shared_ptr<QVPGPickerView>> QVPGPickerView::shownPickers() {
    std::vector<std::shared_ptr<QVPGPickerView>> out;
    auto key = platform::UIApplication::shared().keyWindow();
    if (!key) return out;
    const auto& views = key->subviews();
    // Later subviews lie on top, so walking backwards yields the topmost first. Answered pickers
    // are skipped even while still sliding out.
    for (auto it = views.rbegin(); it != views.rend(); ++it)
        if (auto p = std::dynamic_pointer_cast<QVPGPickerView>(*it); p && !p->hidden && !p->answered_) out.push_back(p);
    return out;
}

// True means the title names a button, not that the press took effect: _done() and _cancel() may
// still ignore it during an animation.
bool QVPGPickerView::tapToolbarButton(const std::string& title) {
    if (title == QVLocalizable::userLocalizedStringForKey("OK")) _done();
    else if (title == QVLocalizable::userLocalizedStringForKey("Cancel")) _cancel();
    else return false;
    return true;
}

bool QVPGPickerView::selectRow(long long row, long long component) {
    if (answered_) return false;
    return picker()->spinToRow(row, component);
}

// Rows and selection are read from the wheel, values from dataValue, so the two can differ: a
// value of 5 over three rows gives selected 0 and values 5.
nlohmann::json QVPGPickerView::describe() {
    auto wheel = picker();
    nlohmann::json rows = nlohmann::json::array(), selected = nlohmann::json::array();
    for (long long c = 0; c < wheel->numberOfComponents(); ++c) {
        nlohmann::json column = nlohmann::json::array();
        for (long long r = 0; r < wheel->numberOfRowsInComponent(c); ++r) column.push_back(wheel->titleForRow(r, c));
        rows.push_back(std::move(column));
        selected.push_back(wheel->selectedRowInComponent(c));
    }
    nlohmann::json buttons = nlohmann::json::array();
    for (const auto& item : toolbar_)
        if (item.kind == ToolbarItem::Button) buttons.push_back(item.title);
    return {{"kind", "picker"}, {"buttons", buttons},   {"rows", rows},
            {"selected", selected}, {"values", dataValue}, {"animating", isAnimating}};
}
