#pragma once
// Storage for one argument (or the return value) of a plain native function
// call, typed by one type character, with its libffi type.
#include <ffi.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/PGObject.hpp"

class PGFFIArgument : public PGObject {
public:
    PGFFIArgument() = default;

    // Accepts a character with a known size; otherwise logs
    // "Bad type encoding %c" and answers false. Allocates the storage.
    bool setTypeEncoding(char type);
    char typeEncoding() const { return type_; }
    std::string structureTypeEncoding;
    std::string pointerTypeEncoding;
    bool isReturnValue = false;
    bool isOutArgument = false;

    void allocateStorage();
    // What libffi reads: the address of the storage pointer for a structure
    // passed by pointer or an out argument, else the storage itself.
    void* storage();
    std::size_t storageSize() const { return size_; }
    ffi_type* ffiType() const;

    // Writes a page value into the storage; false (nothing stored) when the
    // value does not fit the type.
    bool fromValue(const nlohmann::json& value);
    // An object argument ("@", "#").
    void setObject(platform::Id object);

    // Field type characters of a structure encoding ("{Name=dd}" → "dd");
    // `parsedCount` receives how many characters were read.
    static std::string typeEncodingsFromStructureTypeEncoding(const std::string& encoding, int* parsedCount);
    // Offsets aligned to each field, total rounded to the largest alignment.
    static std::size_t sizeOfStructure(const std::string& encoding);

    // Prepares `cif` for the arguments' libffi types (collected in `types`,
    // which must outlive the call interface) with their real count; false,
    // and nothing prepared, when an argument has no libffi type.
    static bool prepareCallInterface(const std::vector<std::shared_ptr<PGFFIArgument>>& arguments,
                                     ffi_type* returnType, ffi_cif& cif, std::vector<ffi_type*>& types);

    // Table look-ups by type character (0 when unsupported).
    static std::size_t sizeForType(char type);
    static std::size_t alignmentForType(char type);
    static ffi_type* ffiTypeForType(char type);

private:
    char type_ = 0;
    std::unique_ptr<std::max_align_t[]> storage_;
    std::size_t size_ = 0;
    void* storagePtr_ = nullptr;   // for storage() of pointer-passed values
    platform::Id object_;
    std::string text_;
};
