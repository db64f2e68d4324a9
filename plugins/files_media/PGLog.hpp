#pragma once
// The log plugin: page lines go to the host file logger, the console and
// the debug log chain.
#include <memory>
#include <string>

#include "host/PGPlugin.hpp"

class SLVLOG;

class PGLog : public PGPlugin {
public:
    static void registerClass();
    ~PGLog() override;

    // [level, message]; no answer.
    void logLevel(const PGMethod& m);
    // {"m": message, "l": level} from the host: the debug log chain only.
    void onMessage(const nlohmann::json& message);
    void clear(const PGMethod& m);

    // "[level] : message\r\n".
    static std::string formatLine(const std::string& level, const std::string& message);
    SLVLOG* logger() const { return _logger.get(); }

private:
    void createLogger();
    std::string logPath() const;
    std::unique_ptr<SLVLOG> _logger;
};
