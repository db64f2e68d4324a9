#include "app/ConnectorLogOption.hpp"

#include <fstream>
#include <memory>
#include <mutex>

#include "connectors/wechat/WXApi.hpp"

namespace {

// The most detailed level: every line the connector writes.
constexpr std::int64_t kDetailedLog = 1;

struct LogFile {
    std::mutex mutex;
    std::ofstream out;
};

}  // namespace

bool applyConnectorLogOption(const std::string& path, std::string& error) {
    // Kept for the whole run: connector work may log from its worker threads.
    static auto* file = new LogFile();
    std::lock_guard lock(file->mutex);
    file->out.close();
    file->out.clear();
    file->out.open(path, std::ios::out | std::ios::trunc);
    if (!file->out) {
        error = "--connector-log: cannot write " + path;
        return false;
    }
    wechat::WXApi::startLogByLevel(kDetailedLog, [](const std::string& text) {
        std::lock_guard guard(file->mutex);
        file->out << text << '\n';
        file->out.flush();
    });
    return true;
}
