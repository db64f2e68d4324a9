/*
 * Turns a script path into a system path for the first app, checks that the page may write there,
 * then encodes and writes the PNG.
 */
#include "app/ScriptFiles.hpp"

#include <filesystem>

#include "host/PTPathUtil.hpp"
#include "host/SLVCore.hpp"
#include "platform/FileUtil.hpp"

std::optional<std::size_t> writeScriptPng(const std::string& file, const platform::image::PixelBuffer& pixels,
                                          std::string& error) {
    auto ctx = SLVCore::Instance().appManager().getFirstApp();
    // With no app the path stays empty and is refused below, before allowsWritePath is given a
    // null context.
    const std::string path = ctx ? PTPathUtil::h5Path2SysPath(file, "", ctx) : std::string();
    if (path.empty() || !PTPathUtil::allowsWritePath(path, ctx)) {
        error = "the page may not write " + file;
        return std::nullopt;
    }
    auto png = platform::image::encodePNG(pixels);
    // Runs only after the permission check, so a refused path leaves no new directory behind.
    PTPathUtil::ensureDirExist(std::filesystem::path(path).parent_path().string());
    if (!png || !platform::writeFileAtomically(path, *png)) {
        error = "could not write " + file;
        return std::nullopt;
    }
    return png->size();
}
