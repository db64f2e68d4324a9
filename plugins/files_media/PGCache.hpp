#pragma once
// The cache plugin: measures and clears the application's caches folder,
// and clears the shared cookie store and URL response cache.
#include <string>

#include "host/PGPlugin.hpp"

class PGCache : public PGPlugin {
public:
    static void registerClass();
    void clear(const PGMethod& m);
    void calculate(const PGMethod& m);
    // The caches folder (Library/Caches), worked out once.
    const std::string& getCacheFile();

private:
    std::string _cacheFileName;
};
