#pragma once
// Method signatures read from type encodings (see TypeEncoding.hpp), with
// their libffi call interface and the frame layout of an invocation.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <ffi.h>

#include "platform/TypeEncoding.hpp"

namespace platform {

class MethodSignature {
public:
    // Parsed once per distinct text and kept (with its prepared call
    // interface) for the life of the process. nullptr when the text cannot be
    // read; an unknown character is logged as "Bad type encoding %c".
    // Only for the encodings of registered methods and protocols: use
    // `parse` for any other text.
    static std::shared_ptr<const MethodSignature> signatureWithObjCTypes(const std::string& types);
    // Reads a whole method encoding, keeping nothing; nullptr when the text
    // cannot be read. Safe on any input.
    static std::shared_ptr<const MethodSignature> parse(const std::string& types);
    // Reads one type at the start of `text`, keeping nothing; false when it
    // cannot be read. Safe on any input.
    static bool parseType(const std::string& text, TypeEncoding& out);

    const std::string& types() const { return types_; }
    const TypeEncoding& methodReturnType() const { return return_; }
    std::size_t numberOfArguments() const { return args_.size(); }
    const TypeEncoding& argumentType(std::size_t index) const { return args_.at(index); }
    ffi_cif* cif() const { return const_cast<ffi_cif*>(&cif_); }

    // Frame layout of an invocation: offsets of every argument and of the
    // return value in one buffer.
    std::size_t argumentOffset(std::size_t index) const { return offsets_.at(index); }
    std::size_t returnOffset() const { return returnOffset_; }
    std::size_t frameSize() const { return frameSize_; }

    MethodSignature() = default;
    MethodSignature(const MethodSignature&) = delete;
    MethodSignature& operator=(const MethodSignature&) = delete;

private:
    friend struct SignatureBuilder;
    std::string types_;
    TypeEncoding return_;
    std::vector<TypeEncoding> args_;
    std::vector<ffi_type*> ffiArgs_;
    ffi_cif cif_{};
    std::vector<std::size_t> offsets_;
    std::size_t returnOffset_ = 0;
    std::size_t frameSize_ = 0;
};

}  // namespace platform
