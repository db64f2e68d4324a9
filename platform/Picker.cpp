/*
 * Caches the row count and selected row of each column and answers queries from that cache. Until
 * reloadAllComponents has run there are no columns and selections are refused; it must run again
 * when the data source's counts change. rows_ and selected_ keep the same length, so one range
 * check covers both.
 */
#include "platform/Picker.hpp"

#include <algorithm>

namespace platform {

namespace {
// A wheel bigger than this is cut to it: the counts come from page data.
constexpr long long kMaxComponents = 1024;
constexpr long long kMaxRows = 1'000'000;
}  // namespace

void UIPickerView::reloadAllComponents() {
    auto source = dataSource.lock();
    // Without a data source the count is 0, which keeps the loop below from using the null
    // pointer.
    long long components = source ? std::clamp(source->numberOfComponentsInPickerView(*this), 0LL, kMaxComponents) : 0;
    // Counts start over, while resize keeps the selections of columns that remain; added columns
    // start at row 0.
    rows_.assign(static_cast<std::size_t>(components), 0);
    selected_.resize(rows_.size(), 0);
    for (std::size_t c = 0; c < rows_.size(); ++c) {
        rows_[c] = std::clamp(source->numberOfRowsInComponent(*this, static_cast<long long>(c)), 0LL, kMaxRows);
        // Row 7 in a column that now has 5 rows becomes 0; so does -1 in a column that has gained
        // rows.
        if (selected_[c] < 0 || selected_[c] >= rows_[c]) selected_[c] = rows_[c] > 0 ? 0 : -1;
    }
}

long long UIPickerView::numberOfRowsInComponent(long long component) const {
    if (component < 0 || component >= numberOfComponents()) return 0;
    return rows_[static_cast<std::size_t>(component)];
}

bool UIPickerView::inWheel(long long row, long long component) const {
    return component >= 0 && component < numberOfComponents() && row >= 0 &&
           row < rows_[static_cast<std::size_t>(component)];
}

bool UIPickerView::selectRow(long long row, long long component, bool /*animated*/) {
    if (!inWheel(row, component)) return false;
    selected_[static_cast<std::size_t>(component)] = row;
    return true;
}

long long UIPickerView::selectedRowInComponent(long long component) const {
    if (component < 0 || component >= numberOfComponents()) return -1;
    return selected_[static_cast<std::size_t>(component)];
}

double UIPickerView::rowHeightForComponent(long long component) {
    auto d = delegate.lock();
    return d ? d->rowHeightForComponent(*this, component) : 32.0;
}

std::string UIPickerView::titleForRow(long long row, long long component) {
    if (!inWheel(row, component)) return "";
    auto d = delegate.lock();
    return d ? d->titleForRow(*this, row, component) : "";
}

bool UIPickerView::spinToRow(long long row, long long component) {
    if (!selectRow(row, component, true)) return false;
    // Keep this wheel alive through the delegate call, which may remove it.
    auto self = weak_from_this().lock();
    // The new row is already stored, so the delegate can read it back. Turning to the row already
    // selected notifies too.
    if (auto d = delegate.lock()) d->didSelectRow(*this, row, component);
    return true;
}

}  // namespace platform
