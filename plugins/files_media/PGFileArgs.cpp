/*
 * Turns the positional JSON parameters of page calls into typed argument structs. Depending on the
 * reader, a missing string stays nullopt or collapses to "", and a missing number stays nullopt or
 * becomes 0. Only the truncate reader runs its path through norm here; the other readers leave
 * that to their callers.
 */
#include "plugins/files_media/PGFileArgs.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"

namespace ph = PGPluginParamHelper;
using nlohmann::json;

namespace pgfile {

std::optional<std::int64_t> intParam(const json& params, std::size_t i) {
    auto n = ph::getNumber(params, i);
    if (!n) return std::nullopt;
    return ph::toInt64(*n);
}

bool truthValue(const json* v) {
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    // Read as a double so that fractions count: 0.5 is true, while the string "true" falls through
    // to false.
    if (v->is_number()) return v->get<double>() != 0.0;
    return false;
}

std::string norm(const std::string& path) { return path.empty() ? path : PTPathUtil::standardizingPath(path); }

EntryArgs readEntryArgs(const json& params) {
    EntryArgs a;
    a.dir = ph::getString(params, 0).value_or("");
    a.name = ph::getString(params, 1).value_or("");
    if (auto opts = ph::getObject(params, 2)) {
        a.create = truthValue(ph::member(*opts, "create"));
        a.exclusive = truthValue(ph::member(*opts, "exclusive"));
    }
    return a;
}

ReadArgs readReadArgs(const json& params, std::size_t rangeAt) {
    return {ph::getString(params, 0), intParam(params, rangeAt), intParam(params, rangeAt + 1)};
}

WriteArgs readWriteArgs(const json& params) {
    // Missing data stays nullopt, which keeps it distinct from an empty string to write.
    return {ph::getString(params, 0), ph::getString(params, 1), intParam(params, 2).value_or(0)};
}

TruncateArgs readTruncateArgs(const json& params) {
    return {norm(ph::getString(params, 0).value_or("")), intParam(params, 1).value_or(0),
            intParam(params, 2).value_or(0)};
}

CopyMoveArgs readCopyMoveArgs(const json& params) {
    return {ph::getString(params, 0), ph::getString(params, 1), ph::getString(params, 2)};
}

}  // namespace pgfile
