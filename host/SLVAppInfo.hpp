#pragma once
#include <filesystem>
#include <string>

// An application's ids and the folders it runs from and writes to.
struct SLVAppInfo {
    std::string appID;
    std::string name;
    std::string version;
    std::filesystem::path wwwPath;
    std::filesystem::path documentPath;
    std::filesystem::path dataPath;
    std::filesystem::path logPath;
    std::string launchPath;  // page of the launch web view, relative to www
};
