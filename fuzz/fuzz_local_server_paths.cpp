// Addresses the loopback server reads from a page's request: the path of a
// file under the application's www folder and the query of the shortcut
// page. A path never names a file outside the folder (through "..", escapes
// or a link pointing out) and the page never carries the request's markup.
// Input: the request path, a newline, then the shortcut query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/SLVLocalServer.hpp"

namespace fuzz_local_server_paths {

namespace {

namespace fs = std::filesystem;

// A www folder with a page, a sub-folder, links inside and out, and a
// file beside it that no request may reach.
fs::path makeTree() {
    char pattern[] = "/tmp/qv-fuzz-www-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    const fs::path top = made;
    static const fs::path removeAtExit = top;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(removeAtExit, ec);
    });
    fs::create_directories(top / "www" / "sub");
    std::ofstream(top / "www" / "index.html") << "<html></html>";
    std::ofstream(top / "www" / "sub" / "a b.txt") << "a";
    std::ofstream(top / "secret.txt") << "secret";
    std::error_code ec;
    fs::create_symlink("../secret.txt", top / "www" / "out-link", ec);
    fs::create_directory_symlink("..", top / "www" / "up-link", ec);
    fs::create_symlink("sub/a b.txt", top / "www" / "in-link", ec);
    return fs::canonical(top / "www");
}

std::size_t countOf(const std::string& text, char c) {
    std::size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path www = makeTree();
    static const std::string plain = *SLVLocalServer::shortcutPage("%7B%7D");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string path = input.substr(0, newline);
    const std::string query = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    if (const auto file = SLVLocalServer::containedFile(www, path)) {
        std::error_code ec;
        const fs::path inside = fs::canonical(*file, ec).lexically_relative(www);
        if (ec || inside.empty() || *inside.begin() == ".." || !fs::is_regular_file(*file, ec)) __builtin_trap();
    }

    if (const auto page = SLVLocalServer::shortcutPage(query)) {
        // The request's texts are escaped: only the icon's link and the
        // stream flag add markup or quotes to the plain page.
        const std::size_t tags = countOf(*page, '<') - countOf(plain, '<');
        const std::size_t quotes = countOf(*page, '"') - countOf(plain, '"');
        if (tags > 1 || quotes > 6 || quotes % 2 != 0) __builtin_trap();
    }
    return 0;
}

}  // namespace fuzz_local_server_paths
