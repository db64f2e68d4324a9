/*
 * Checks the text of the local port option and, after launch, reports as one JSON line either the
 * loopback server's port or why it is not running.
 */
#include "app/LocalServerOption.hpp"

#include <nlohmann/json.hpp>

#include "host/SLVLocalServer.hpp"

bool parseLocalPortOption(const std::string& text, int& port, std::string& error) {
    // The five-character cap keeps std::stoi within int range: 99999 gets through here and is then
    // refused by the 65535 test.
    const bool digits = !text.empty() && text.size() <= 5 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(text) > 65535) {
        error = "--local-port takes a port from 0 to 65535 (0: any free port), not " + text;
        return false;
    }
    port = std::stoi(text);
    return true;
}

void reportLocalServer(std::ostream& out, std::ostream& err) {
    auto& server = SLVLocalServer::shared();
    if (server.isRunning()) {
        out << nlohmann::json{{"localServer", {{"port", server.boundPort()}}}}.dump() << "\n";
        out.flush();
        return;
    }
    const std::string why = server.lastError();
    // Not running and no error text: nothing is printed.
    if (why.empty()) return;
    err << nlohmann::json{{"error", "local server: " + why + "; it stays off"}}.dump() << "\n";
    err.flush();
}
