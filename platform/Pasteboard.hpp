#pragma once
// Pasteboards: the general one shared by all apps, and named ones. Each holds
// a list of items; an item maps type strings to a value (bytes or text). A
// write replaces every item and moves the change count on. Each sandbox root
// is a device of its own: a new root starts with empty pasteboards.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using PasteboardValue = std::variant<std::vector<std::uint8_t>, std::string>;
using PasteboardItem = std::map<std::string, PasteboardValue>;

class Pasteboard {
public:
    static constexpr const char* kPlainTextType = "public.utf8-plain-text";

    static std::shared_ptr<Pasteboard> generalPasteboard();
    // The pasteboard of that name; made when missing and `create` is set.
    static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);
    static void removePasteboardWithName(const std::string& name);

    const std::string& name() const { return name_; }
    long changeCount() const;

    std::vector<PasteboardItem> items() const;
    void setItems(std::vector<PasteboardItem> items);
    std::size_t numberOfItems() const;

    // The value of `type` in the first item that has it. Text reads as its
    // UTF-8 bytes.
    std::optional<std::vector<std::uint8_t>> dataForType(const std::string& type) const;
    // Replaces every item with one item holding `data` under `type`.
    void setData(std::vector<std::uint8_t> data, const std::string& type);

    // The plain text of the first item that has one.
    std::optional<std::string> string() const;
    void setString(std::string text);
    bool hasStrings() const;

    // Test handle: the general pasteboard empty with change count 0, named
    // ones gone.
    static void resetAll();

    explicit Pasteboard(std::string name);

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<PasteboardItem> items_;
    long changeCount_ = 0;
};

}  // namespace platform
