#pragma once
// Native structure bytes handed to page script by key: the returned value of
// a method whose result is a structure, passed back as a "struct" argument.
#include <cstddef>
#include <memory>

#include "host/PGObject.hpp"

class PGStruct : public PGObject {
public:
    // Copies `size` bytes; the block is aligned for any structure.
    static std::shared_ptr<PGStruct> structWithPtr(const void* bytes, std::size_t size);
    PGStruct() = default;
    void initWithPtr(const void* bytes, std::size_t size);
    const void* ptr() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::max_align_t[]> bytes_;
    std::size_t size_ = 0;
};
