#pragma once
// The picker wheel: columns ("components") of rows, one selected row in each.
// Its counts come from a data source and its row titles from a delegate, as
// on the device; a user's turn of a column (`spinToRow`) tells the delegate,
// a selection made by code does not. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/Views.hpp"

namespace platform {

class UIPickerView;

class UIPickerViewDataSource {
public:
    virtual ~UIPickerViewDataSource() = default;
    virtual long long numberOfComponentsInPickerView(UIPickerView& pickerView) = 0;
    virtual long long numberOfRowsInComponent(UIPickerView& pickerView, long long component) = 0;
};

// Optional methods: a delegate overrides those it answers.
class UIPickerViewDelegate {
public:
    virtual ~UIPickerViewDelegate() = default;
    virtual double rowHeightForComponent(UIPickerView& pickerView, long long component) { return 32.0; }
    // The text a row shows.
    virtual std::string titleForRow(UIPickerView& pickerView, long long row, long long component) { return ""; }
    virtual void didSelectRow(UIPickerView& pickerView, long long row, long long component) {}
};

class UIPickerView : public UIView {
public:
    using UIView::UIView;

    // Neither is retained.
    std::weak_ptr<UIPickerViewDataSource> dataSource;
    std::weak_ptr<UIPickerViewDelegate> delegate;

    // Reads the counts again. A selection that still fits its column stays;
    // any other becomes row 0 (-1 in a column without rows).
    void reloadAllComponents();
    long long numberOfComponents() const { return static_cast<long long>(rows_.size()); }
    // 0 for a column that does not exist.
    long long numberOfRowsInComponent(long long component) const;

    // Selects a row without telling the delegate. A row or column outside
    // the wheel leaves the selection as it is (false).
    bool selectRow(long long row, long long component, bool animated);
    // -1 for a column without rows or that does not exist.
    long long selectedRowInComponent(long long component) const;

    // What the delegate answers (its defaults without one); "" outside the wheel.
    double rowHeightForComponent(long long component);
    std::string titleForRow(long long row, long long component);

    // The user turns a column to a row: the row is selected and the delegate
    // hears of it. False (and nothing heard) outside the wheel.
    bool spinToRow(long long row, long long component);

private:
    bool inWheel(long long row, long long component) const;
    std::vector<long long> rows_;
    std::vector<long long> selected_;
};

}  // namespace platform
