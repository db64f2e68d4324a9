#pragma once
// A record of the latest events of one kind (answers sent, scripts evaluated,
// frame operations, ...) that a long run cannot grow without bound. It keeps
// at most `maxCount` entries and `maxBytes` bytes by the entries' measured
// size; when either is passed, the oldest entries go (down to half of the
// bounds, so the cost of dropping stays small per entry). The latest entry is
// always kept, whatever its size.
//
// The entries sit in a vector, oldest first, for the tests that read them;
// the record reads like a const vector of them.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// An estimate of the memory a JSON value holds: its text and a fixed cost per
// node. Walks without recursion.
std::size_t approximateBytes(const nlohmann::json& value);
inline std::size_t approximateBytes(const std::string& text) { return text.size() + sizeof(std::string); }

template <class T, class = void>
struct HasApproximateBytes : std::false_type {};
template <class T>
struct HasApproximateBytes<T, std::void_t<decltype(approximateBytes(std::declval<const T&>()))>> : std::true_type {};

template <class T>
class BoundedRecord {
public:
    using Measure = std::function<std::size_t(const T&)>;
    static constexpr std::size_t kDefaultCount = 4096;
    static constexpr std::size_t kDefaultBytes = 16u << 20;

    // Without a measure, entries measure as `approximateBytes` where it takes
    // them (texts, JSON values), else as their own size.
    explicit BoundedRecord(std::size_t maxCount = kDefaultCount, std::size_t maxBytes = kDefaultBytes,
                           Measure measure = nullptr)
        : maxCount_(std::max<std::size_t>(maxCount, 1)), maxBytes_(maxBytes), measure_(std::move(measure)) {}

    void push(T entry) {
        const std::size_t bytes = measure(entry);
        entries_.push_back(std::move(entry));
        sizes_.push_back(bytes);
        bytes_ += bytes;
        ++pushed_;
        if (entries_.size() > maxCount_ || bytes_ > maxBytes_) trim();
    }

    void push_back(T entry) { push(std::move(entry)); }

    const std::vector<T>& entries() const { return entries_; }
    operator const std::vector<T>&() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const T& operator[](std::size_t i) const { return entries_[i]; }
    const T& front() const { return entries_.front(); }
    const T& back() const { return entries_.back(); }
    // Entries ever pushed, the dropped ones included.
    std::size_t pushed() const { return pushed_; }
    // The measured size of what is kept.
    std::size_t bytes() const { return bytes_; }
    std::size_t maxCount() const { return maxCount_; }
    std::size_t maxBytes() const { return maxBytes_; }
    void clear() {
        entries_.clear();
        sizes_.clear();
        bytes_ = 0;
    }

private:
    std::size_t measure(const T& entry) const {
        if (measure_) return measure_(entry);
        if constexpr (HasApproximateBytes<T>::value) return approximateBytes(entry);
        else return sizeof(T);
    }
    void trim() {
        const std::size_t countGoal = maxCount_ / 2;
        const std::size_t bytesGoal = maxBytes_ / 2;
        std::size_t drop = 0;
        std::size_t kept = entries_.size();
        std::size_t bytes = bytes_;
        while (kept > 1 && (kept > countGoal || bytes > bytesGoal)) {
            bytes -= sizes_[drop];
            ++drop;
            --kept;
        }
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
        sizes_.erase(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(drop));
        bytes_ = bytes;
    }

    std::size_t maxCount_;
    std::size_t maxBytes_;
    Measure measure_;
    std::vector<T> entries_;
    std::vector<std::size_t> sizes_;
    std::size_t bytes_ = 0;
    std::size_t pushed_ = 0;
};

}  // namespace platform
