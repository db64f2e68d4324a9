/*
 * Hands out shared pasteboards by name from one process-wide registry, and lets callers read or
 * replace what each one holds. A lookup takes the registry lock and first drops the boards of an
 * earlier sandbox root; reads and writes of contents then take only the board's own lock. Every
 * write ends in setItems, and readers get copies, so a later write leaves what they hold
 * unchanged.
 */
#include "platform/Pasteboard.hpp"

#include <filesystem>

#include "platform/Sandbox.hpp"

namespace platform {

namespace {

constexpr const char* kGeneralName = "com.apple.UIKit.pboard.general";

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Pasteboard>> boards;
    std::filesystem::path root;
};

// Called with the registry locked. Each sandbox is a fresh simulated device:
// pasteboards left by another root are gone.
void forgetOtherDevice(Registry& r) {
    const auto& root = Sandbox::shared().root();
    if (r.root == root) return;
    // Handles already given out keep their board alive with its items, but lookups no longer find
    // it.
    r.boards.clear();
    r.root = root;
}

Registry& registry() {
    // Never deleted, so code run by static destructors at exit can still use it.
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

Pasteboard::Pasteboard(std::string name) : name_(std::move(name)) {}

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() { return withName(kGeneralName, true); }

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
    auto& r = registry();
    // The lock spans both lookup and insert, so two threads asking for the same new name share one
    // board.
    std::lock_guard lock(r.mutex);
    forgetOtherDevice(r);
    auto it = r.boards.find(name);
    if (it != r.boards.end()) return it->second;
    // Even with `create` set, an empty name gives null and leaves no entry behind.
    if (!create || name.empty()) return nullptr;
    auto board = std::make_shared<Pasteboard>(name);
    r.boards.emplace(name, board);
    return board;
}

void Pasteboard::removePasteboardWithName(const std::string& name) {
    if (name == kGeneralName) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.boards.erase(name);
}

void Pasteboard::resetAll() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.boards.clear();
}

long Pasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::vector<PasteboardItem> Pasteboard::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void Pasteboard::setItems(std::vector<PasteboardItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    // Counts writes, not differences: setting equal items, or none, moves it too.
    ++changeCount_;
}

std::size_t Pasteboard::numberOfItems() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::optional<std::vector<std::uint8_t>> Pasteboard::dataForType(const std::string& type) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        auto it = item.find(type);
        if (it == item.end()) continue;
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&it->second)) return *bytes;
        const auto& text = std::get<std::string>(it->second);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    return std::nullopt;
}

void Pasteboard::setData(std::vector<std::uint8_t> data, const std::string& type) {
    // No lock is taken here: setItems locks mutex_, which isn't recursive.
    setItems({PasteboardItem{{type, PasteboardValue(std::move(data))}}});
}

std::optional<std::string> Pasteboard::string() const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        auto it = item.find(kPlainTextType);
        if (it == item.end()) continue;
        if (auto* text = std::get_if<std::string>(&it->second)) return *text;
        const auto& bytes = std::get<std::vector<std::uint8_t>>(it->second);
        return std::string(bytes.begin(), bytes.end());
    }
    return std::nullopt;
}

void Pasteboard::setString(std::string text) {
    setItems({PasteboardItem{{kPlainTextType, PasteboardValue(std::move(text))}}});
}

// Stored text that is empty still counts.
bool Pasteboard::hasStrings() const { return string().has_value(); }

}  // namespace platform
