/*
 * Formats log lines from page calls and host messages alike and passes them on. A page line goes
 * to the plugin's own logger, to stderr and, when a log path is known, to the shared PXLog; a host
 * message takes only the last route. The logger is created lazily, so logLevel and clear each
 * create it before using it.
 */
#include "plugins/files_media/PGLog.hpp"

#include <cstdio>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVLog.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/files_media/PXLog.hpp"

namespace ph = PGPluginParamHelper;

void PGLog::registerClass() {
    PGMethodTable<PGLog> t;
    // Neither answers: logLevel's first argument is the level, not a callback id.
    t.def("logLevel", &PGLog::logLevel, PGAnswer::Nothing).def("clear", &PGLog::clear, PGAnswer::Nothing);
    host::registerPlugin<PGLog>("PGLog", std::move(t));
}

// Defined here because the header only forward-declares SLVLOG, and the unique_ptr needs the
// complete type to delete it.
PGLog::~PGLog() = default;

std::string PGLog::formatLine(const std::string& level, const std::string& message) {
    return "[" + level + "] : " + message + "\r\n";
}

std::string PGLog::logPath() const {
    auto ctx = appContext();
    return ctx ? ctx->appInfo().logPath.string() : std::string();
}

void PGLog::createLogger() {
    // Set up once, so the path and the dated file name stay those of the first call.
    if (_logger) return;
    _logger = std::make_unique<SLVLOG>();
    const std::string path = logPath();
    _logger->setLogPath(path);
    _logger->setLogFile(path + "/" + SLVLOG::fileNameWithDate());
    _logger->setLogType(1);
    _logger->clearOutDatelog();
}

void PGLog::logLevel(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    createLogger();
    auto textOf = [&](std::size_t i) {
        // Strings are taken without quotes, other values as JSON text, missing or null ones as "".
        // The arguments ["warn", 3] give "[warn] : 3" and the line end.
        const auto* v = ph::at(m.arguments, i);
        if (!v || v->is_null()) return std::string();
        return v->is_string() ? v->get<std::string>() : v->dump();
    };
    const std::string line = formatLine(textOf(0), textOf(1));
    _logger->write(line);
    // The "%s" keeps percent signs in page text from being read as format directives.
    std::fprintf(stderr, "%s", line.c_str());
    const std::string path = logPath();
    if (!path.empty()) PXLog::sharedInstanceWithPath(path).logToPXDebugConsole(line);
}

void PGLog::onMessage(const nlohmann::json& message) {
    if (!message.is_object()) return;
    const std::string text = ph::getStringFromDict(message, "m").value_or("");
    const std::string level = ph::getStringFromDict(message, "l").value_or("");
    const std::string path = logPath();
    if (!path.empty()) PXLog::sharedInstanceWithPath(path).logToPXDebugConsole(formatLine(level, text));
}

void PGLog::clear(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    createLogger();
    _logger->clear();
}
