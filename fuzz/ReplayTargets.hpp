// The fuzz targets linked into the replay executable, by name. The table is
// written by fuzz/CMakeLists.txt from its qv_fuzz_target lines; each target's
// LLVMFuzzerTestOneInput is compiled there under the entry name listed here.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReplayTarget {
    const char* name;
    int (*entry)(const std::uint8_t* data, std::size_t size);
};

extern const ReplayTarget kReplayTargets[];
extern const std::size_t kReplayTargetCount;
