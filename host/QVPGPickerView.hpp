#pragma once
// The list picker: a backdrop over the whole screen (black at alpha 0.4)
// with a sheet that slides up from the bottom edge, holding a toolbar (Cancel,
// OK) and a wheel of one column per range entry. Confirm and cancel answer
// once per picker; each turn of a column reports the values. Taps on the
// toolbar and the backdrop are ignored while a show or hide animation runs.
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Picker.hpp"
#include "platform/Views.hpp"

class QVPGPickerView : public platform::UIView,
                       public platform::UIPickerViewDataSource,
                       public platform::UIPickerViewDelegate {
public:
    static constexpr double kSheetHeight = 260.0;
    static constexpr double kToolbarHeight = 44.0;
    static constexpr double kRowHeight = 44.0;
    static constexpr double kBackdropAlpha = 0.4;
    static constexpr double kAnimationSeconds = 0.35;
    static constexpr double kToolbarEdgeSpace = 20.0;

    using ValuesBlock = std::function<void(const nlohmann::json& values)>;

    // Columns (each an array of values) and the selected row of each column
    // as given (numbers, or anything a page sent).
    nlohmann::json dataRange = nlohmann::json::array();
    nlohmann::json dataValue = nlohmann::json::array();
    ValuesBlock confirmBlock;
    ValuesBlock changeBlock;
    std::function<void()> cancelBlock;
    bool isAnimating = false;

    // The sheet and the wheel, made on first use.
    std::shared_ptr<platform::UIView> pickerView();
    std::shared_ptr<platform::UIPickerView> picker();

    // {"range": [[...], ...], "value": [...]}: configures, then shows.
    void showWithData(const nlohmann::json& data);
    // Configures only.
    void updateData(const nlohmann::json& data);

    void _show();
    void _hide();
    // Hide, then answer: OK with a copy of the values, Cancel (and a tap on
    // the backdrop) with nothing. Ignored while animating or once answered.
    void _done();
    void _cancel();
    // Takes the picker away without any answer (its owner is going away).
    void closeWithoutAnswer();
    bool hasAnswered() const { return answered_; }

    // The toolbar, left to right.
    struct ToolbarItem {
        enum Kind { FixedSpace, FlexibleSpace, Button } kind = FixedSpace;
        double width = 0;
        std::string title;
    };
    const std::vector<ToolbarItem>& toolbarItems() const { return toolbar_; }

    // The text a row shows: a string as it is, anything else as JSON text.
    static std::string rowText(const nlohmann::json& value);

    // Wheel data source and delegate.
    long long numberOfComponentsInPickerView(platform::UIPickerView& pickerView) override;
    long long numberOfRowsInComponent(platform::UIPickerView& pickerView, long long component) override;
    double rowHeightForComponent(platform::UIPickerView& pickerView, long long component) override;
    std::string titleForRow(platform::UIPickerView& pickerView, long long row, long long component) override;
    void didSelectRow(platform::UIPickerView& pickerView, long long row, long long component) override;

    // ---- the user (tests and the "user" script line)
    // The picker shown in the key window (the latest when several are).
    static std::shared_ptr<QVPGPickerView> shownPicker();
    // Every one shown and not answered yet, the one on top first (pages of
    // several windows may each show one).
    static std::vector<std::shared_ptr<QVPGPickerView>> shownPickers();
    // Presses a toolbar button by title ("OK", "Cancel"); false when there is
    // no such button.
    bool tapToolbarButton(const std::string& title);
    void tapBackdrop() { _cancel(); }
    // Turns a column to a row; false outside the wheel or once answered.
    bool selectRow(long long row, long long component);
    // {"kind": "picker", "rows": [[text...]...], "selected": [row...], "values"}.
    nlohmann::json describe();

private:
    void configure(const nlohmann::json& data);
    void build();
    void refresh();

    std::shared_ptr<platform::UIView> sheet_;
    std::shared_ptr<platform::UIPickerView> wheel_;
    std::vector<ToolbarItem> toolbar_;
    bool answered_ = false;
};
