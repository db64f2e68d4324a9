#pragma once
// Files that script lines write into the sandbox, named by script paths
// ("_doc/...") as a page names them.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/Image.hpp"

// Writes `pixels` as a PNG to the script path `file` (a path the page may
// write); its size in bytes, or nullopt with `error` set.
std::optional<std::size_t> writeScriptPng(const std::string& file, const platform::image::PixelBuffer& pixels,
                                          std::string& error);
