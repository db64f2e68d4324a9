#pragma once
// The file plugin's page arguments, each read once into named fields.
// arguments[1] of a page call is the array of parameters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/PGMethod.hpp"

namespace pgfile {

std::optional<std::int64_t> intParam(const nlohmann::json& params, std::size_t i);
// True for true and for a non-zero number; false for anything else or none.
bool truthValue(const nlohmann::json* v);
// A page path, normalised; "" stays "".
std::string norm(const std::string& path);

struct EntryArgs {
    std::string dir, name;
    bool create = false, exclusive = false;
};
EntryArgs readEntryArgs(const nlohmann::json& params);

struct ReadArgs {
    std::optional<std::string> path;
    std::optional<std::int64_t> start, end;
};
// readAsText takes its range from parameters 2 and 3, the others from 1 and 2.
ReadArgs readReadArgs(const nlohmann::json& params, std::size_t rangeAt);

struct WriteArgs {
    std::optional<std::string> path, data;
    std::int64_t position = 0;
};
WriteArgs readWriteArgs(const nlohmann::json& params);

struct TruncateArgs {
    std::string path;  // normalised
    std::int64_t size = 0, position = 0;
};
TruncateArgs readTruncateArgs(const nlohmann::json& params);

struct CopyMoveArgs {
    std::optional<std::string> src, destDir, name;
};
CopyMoveArgs readCopyMoveArgs(const nlohmann::json& params);

}  // namespace pgfile
