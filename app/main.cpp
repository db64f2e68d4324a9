// The executable: runs the application headless on an application package,
// playing scripts of page calls and application events.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "app/AppMain.hpp"
#include "app/AudioDriverLines.hpp"
#include "app/ConnectorLogOption.hpp"
#include "app/DriverLines.hpp"
#include "app/LocalServerOption.hpp"
#include "app/LoginDriverLines.hpp"
#include "app/ServiceEndpointOptions.hpp"
#include "app/WeChatHostsOption.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVLocalServer.hpp"
#include "host/SLVLog.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Sandbox.hpp"
#include "platform/StoreNotices.hpp"
#include "platform/UIApplication.hpp"

namespace fs = std::filesystem;

namespace {

// The usage line: every option, wrapped under the program's name.
std::string usageLine() {
    // Fixed options come first and the service endpoint options are appended from their own table,
    // so a new endpoint shows up here without a change to this function.
    std::vector<std::string> options = {"[--help]", "[--package DIR]", "[--sandbox DIR]", "[--script FILE|-]...",
                                        "[--report-unanswered]", "[--local-port N]", "[--wechat-hosts URL]",
                                        "[--connector-log FILE]", "[--no-record-module]"};
    for (const auto& option : serviceEndpointOptions())
        options.push_back(std::string("[") + option.name + " " + option.valueName + "]");
    std::string text = "usage: app";
    std::size_t width = text.size();
    for (const auto& option : options) {
        // The width counts the columns used, starting at 10 for "usage: app". The first five
        // options bring it to 94; "[--local-port N]" needs 17 more with its space, and 111 exceeds
        // 96, so it opens a new line.
        if (width + 1 + option.size() > 96) {
            text += "\n          ";
            // Must equal the number of spaces in the indent just added, or later lines wrap at the
            // wrong column.
            width = 10;
        }
        text += " " + option;
        width += 1 + option.size();
    }
    return text + "\n";
}

// Joins three sources: the usage line, the text on the options, and the usage texts of the
// endpoint options and the driver's script lines. The defaults named in the text are written out
// by hand, so a changed default has to be changed here as well.
void printHelp() {
    std::cout << usageLine()
              << "Runs the application headless on an application package (default: the bundled demo)\n"
                 "and plays scripts (default: the package's scripts/*.jsonl in name order; - reads\n"
                 "standard input). --sandbox keeps the application's files in DIR across runs;\n"
                 "without it a fresh temporary sandbox is used and removed afterwards.\n"
                 "--report-unanswered ends the run with one line listing the page calls that never got\n"
                 "their final answer ({\"show\": \"unanswered\", ...}).\n"
                 "--wechat-hosts URL points WeChat's web hosts (share configuration, web and QR-code\n"
                 "login) at URL (scheme, host and port; plain http only on loopback); without it they\n"
                 "point at a closed loopback port, so nothing reaches outside.\n"
                 "--connector-log FILE writes the WeChat connector's log lines to FILE (one a line;\n"
                 "the connector leaves its secrets out); standard error keeps the driver's own lines.\n"
                 "--no-record-module starts without the recording module (\"PGRecord\"), as a package\n"
                 "built without it: recording answers that the module is missing.\n"
                 "--local-port N has the host's loopback server (the shortcut page and the package's www\n"
                 "files) listen on 127.0.0.1:N (default 13131; 0: any free port, so runs side by side\n"
                 "never reach each other's). The run prints the port bound once, as\n"
                 "{\"localServer\": {\"port\": N}}. The package's own-server addresses\n"
                 "http://127.0.0.1:13131 and http://localhost:13131 mean this run's server: requests there\n"
                 "go to the port bound, and fail as refused while the server is off. A port already taken\n"
                 "(a second run on the machine without --local-port) prints an {\"error\"} line naming it\n"
                 "on standard error, and the run goes on with the server off.\n"
                 "A script that cannot be read prints an {\"error\"} line, the run goes on with the next\n"
                 "one, and the exit status is 1; an unknown or malformed option, or a package, sandbox or\n"
                 "folder for temporary files (TMPDIR) that cannot be used, prints an {\"error\"} line and\n"
                 "ends the run with status 2 before anything runs.\n"
                 "The scripts share one application, and a run ends with the application's termination:\n"
                 "after the last script, unless a script already played {\"event\": \"terminate\"}, the run\n"
                 "does what that line does (without printing it) and lets the work it leaves finish.\n"
                 "Standard error carries the driver's {\"error\"} lines and notices (a taken port, a\n"
                 "damaged store kept aside and replaced by an empty one; neither fails the run), and\n"
                 "the text some libraries and plugins write there themselves (the page log, the video\n"
                 "encoder's banner).\n"
              << serviceEndpointOptionsUsage() << "\n"
              << HeadlessDriver::usage();
}

// Error lines are JSON whatever the arguments hold (quotes, control
// characters, bytes that are not UTF-8).
void printError(const std::string& message) { std::cerr << HeadlessDriver::errorLine(message) << "\n"; }

// The host's own lines (payment, sign-in, local server, storage) go to the
// application's dated log file, beside the page's log.
void connectHostLog() {
    // The log folder belongs to the application, so this can only work once one exists; without
    // one the log settings stay as they are.
    auto app = SLVCore::Instance().appManager().getFirstApp();
    if (!app) return;
    const auto logs = app->appInfo().logPath.string();
    SLVLOG::shared().setLogPath(logs);
    SLVLOG::shared().setLogFile(logs + "/" + SLVLOG::fileNameWithDate());
}

}  // namespace

// Works in phases: read the arguments, apply the options, resolve the paths, set up the sandbox,
// then hand a run hook to the application and start it. A failure before the start returns 2;
// after that the exit status is whatever AppMain returns.
int main(int argc, char** argv) {
    // Comes before the argument loop because --help prints the driver's usage and returns from
    // inside that loop.
    registerApplicationDriverLines();
    fs::path package = QV_DEMO_DIR;
    fs::path sandbox;
    std::vector<std::string> scripts;
    bool reportUnanswered = false;
    std::string wechatHosts = kClosedWeChatHosts;
    bool recordModule = true;
    std::string connectorLog;
    int localPort = SLVLocalServer::kDefaultPort;
    std::vector<std::pair<std::string, std::string>> endpointOptions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument as the value, whatever it looks like, and moves the loop's
        // index past it: "--sandbox --help" names a folder called --help. With nothing left it
        // ends the process with status 2, as it has no value to return.
        auto next = [&](const char* what) -> std::string {
            if (i + 1 >= argc) {
                printError(std::string(what) + " needs a value");
                std::exit(2);
            }
            return argv[++i];
        };
        // Acts as soon as it is reached: the options before it have been read but not applied, and
        // the ones after it are not looked at.
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        } else if (a == "--package") {
            package = next("--package");
        } else if (a == "--sandbox") {
            sandbox = next("--sandbox");
        } else if (a == "--script") {
            // Repeated scripts add up and play in command-line order, whereas a repeated --package
            // or --sandbox replaces the earlier value.
            scripts.push_back(next("--script"));
        } else if (a == "--report-unanswered") {
            reportUnanswered = true;
        } else if (a == "--no-record-module") {
            recordModule = false;
        } else if (a == "--connector-log") {
            connectorLog = next("--connector-log");
        } else if (a == "--local-port") {
            if (std::string error; !parseLocalPortOption(next("--local-port"), localPort, error)) {
                printError(error);
                return 2;
            }
        } else if (a == "--wechat-hosts") {
            wechatHosts = next("--wechat-hosts");
        } else if (isServiceEndpointOption(a)) {
            // Collected as pairs in the order given, and applied in one call once the whole
            // command line has been accepted.
            endpointOptions.emplace_back(a, next(a.c_str()));
        } else {
            printError("unknown option " + a);
            return 2;
        }
    }
    // Also runs without the option, since the variable then still holds the closed loopback
    // address.
    if (std::string error; !applyWeChatHostsOption(wechatHosts, error)) {
        printError(error);
        return 2;
    }
    // An empty name means the option was not given, and the short circuit then skips the call.
    if (std::string error; !connectorLog.empty() && !applyConnectorLogOption(connectorLog, error)) {
        printError(error);
        return 2;
    }
    if (std::string error; !applyServiceEndpointOptions(endpointOptions, error)) {
        printError(error);
        return 2;
    }
    // Paths from the options and the environment may be anything (too long,
    // a symlink loop, not a folder): every file-system call on them reports
    // instead of throwing, and one that cannot be used ends the run here,
    // before anything is printed or moved.
    std::error_code ec;
    // The system's reason is added to the message only if there is one; a path that is simply a
    // regular file has none.
    if (!fs::is_directory(package, ec)) {
        printError("no application package at " + package.string() + (ec ? ": " + ec.message() : std::string()));
        return 2;
    }
    // The sandbox rules compare resolved paths: hand every layer absolute ones.
    if (auto resolved = fs::canonical(package, ec); !ec) {
        package = std::move(resolved);
    } else {
        printError("no application package at " + package.string() + ": " + ec.message());
        return 2;
    }
    if (!sandbox.empty()) {
        // Kept for the message: on an error fs::absolute returns an empty path, which would
        // overwrite what the user typed.
        const fs::path given = sandbox;
        // Not canonical as for the package, because that needs an existing path and a new sandbox
        // folder may not exist yet. Run from /work, "a/../box" becomes /work/box.
        sandbox = fs::absolute(sandbox, ec).lexically_normal();
        if (ec) {
            printError("--sandbox " + given.string() + ": " + ec.message());
            return 2;
        }
    }
    if (scripts.empty()) {
        // A package without a scripts folder sets this local code and yields an empty iteration,
        // so the run goes on with no scripts instead of failing.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(package / "scripts", ec))
            if (e.path().extension() == ".jsonl") scripts.push_back(e.path().string());
        // Directory order is unspecified, so sorting makes the run repeatable. The order is that
        // of text, not numbers: "10-b.jsonl" plays before "2-a.jsonl".
        std::sort(scripts.begin(), scripts.end());
    }

    // Both branches come out true on failure: the temporary root reports it by an empty path, the
    // given root by false. The error text is filled by whichever call ran.
    if (std::string error; sandbox.empty() ? platform::Sandbox::shared().useTemporaryRoot(&error).empty()
                                           : !platform::Sandbox::shared().setRoot(sandbox, &error)) {
        printError(sandbox.empty() ? "no temporary sandbox: " + error
                                   : "--sandbox " + sandbox.string() + " cannot hold the sandbox: " + error);
        return 2;
    }
    platform::Bundle::mainBundle().setPath(package);
    applyLoginPackageSettings();
    // Set before AppMain, because the next line ties the server's start to the engine's.
    SLVLocalServer::shared().setPort(localPort);
    SLVLocalServer::shared().setStartsWithEngine(true);

    HeadlessDriver driver(std::cout, std::cerr);
    // A store moved aside is said, as the local server's notice is; the run
    // goes on with an empty store in its place.
    platform::setStoreSetAsideListener([](const fs::path& store, const fs::path& keptAs) {
        std::cerr << HeadlessDriver::errorLine("store " + store.string() + " could not be read; kept as " +
                                               keptAs.string() + ", an empty store replaces it")
                  << std::endl;
    });
    bool terminated = false;
    // Registered before the application starts, so a terminate line in any script is noticed and
    // the hook does not terminate a second time.
    const auto terminateObserver = platform::NotificationCenter::defaultCenter().addObserver(
        "UIApplicationWillTerminateNotification", nullptr, [&terminated](const auto&) { terminated = true; });
    // The hook captures main's locals by reference (the driver, the scripts, the flags), so it
    // must run while AppMain is still on the stack and not be kept for later.
    platform::UIApplication::shared().setRunHook([&] {
        connectHostLog();
        // Work queued by the launch is drained before the port is reported and the first script
        // line plays.
        platform::MainLoop::shared().runUntilIdle();
        reportLocalServer(std::cout, std::cerr);
        for (const auto& s : scripts) {
            // Standard input takes its place among the other scripts, in the order given.
            if (s == "-") {
                driver.runScript(std::cin);
                continue;
            }
            std::ifstream in(s);
            // On POSIX systems opening a folder for reading can succeed, so the stream test alone
            // would let one pass as an empty script.
            if (std::error_code notFolder; !in || fs::is_directory(s, notFolder)) {
                // Counted as a failed line: a mistyped script name fails the run.
                driver.fail("cannot read script " + s);
                continue;
            }
            driver.runScript(in);
        }
        // A run ends with the application's termination, as a terminate line
        // has it (plugins closed and dropped, the local server stopped),
        // unless a script already ended it; then it settles as a script's end
        // does, so work a plugin's closing queued (a recording's last
        // encoding step) finishes.
        if (!terminated) {
            platform::UIApplication::shared().deliverEvent("terminate", nlohmann::json::object());
            // An empty stream has no lines to play, which leaves only the settling at a script's
            // end.
            std::istringstream nothing;
            driver.runScript(nothing);
        }
        // Listed after the termination, so a call that was answered while the plugins closed does
        // not appear.
        if (reportUnanswered) driver.showUnanswered();
        // Unreadable scripts count too, as they were reported through the driver's fail.
        return driver.failures() > 0 ? 1 : 0;
    });
    registerApplicationClasses();
    // Skipping this registration is all that --no-record-module does.
    if (recordModule) registerRecordModule();
    int rc = AppMain(argc, argv);
    // The observer writes to a local variable of main, so it has to go before main returns.
    platform::NotificationCenter::defaultCenter().removeObserver(terminateObserver);
    platform::setStoreSetAsideListener(nullptr);
    // From the sandbox's setup to here main has no other return, so a temporary root is not left
    // behind by an early one.
    platform::Sandbox::shared().removeTemporaryRoot();
    return rc;
}
