// The sweep's vocabulary held against the application before any sequence
// runs: every method a step calls is in its feature's method table, every
// method that answers later is drawn by some step, and every screen a closed
// page may leave behind is reached by enough of the default seeds.
#include "app/tests/SequenceSweep.hpp"

#include <map>
#include <set>

#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVFeatureList.hpp"

namespace sequence_sweep {

namespace sequence_sweep_vocabulary {

// Seeds of the long runs looked at: enough for every long-run step to show.
constexpr std::uint64_t kLongRunSeedsLooked = 400;
// Default seeds that reach each road a closed page may leave on screen.
constexpr std::size_t kSeedsPerClosedPageRoad = 3;

// Methods that answer later and are drawn by no step, with the reason.
const std::map<std::string, std::string>& notDrawn() {
    static const std::map<std::string, std::string> methods = {
        {"Invocation.*", "the reflection bridge answers through functions the page hands over"},
        {"Payment.appStoreReceipt", "the store's receipt: no store in the sweep"},
    };
    return methods;
}

// The method a page call line names in its feature's table: the window
// dispatchers' inner methods as "JSWindow_<name>".
std::string tableName(const json& line) {
    const std::string action = line.value("action", "");
    const auto args = line.find("args");
    if (line.value("feature", "") == "UI" && action == "execMethod" && args != line.end() && args->is_array() &&
        args->size() > 1 && (*args)[1].is_string())
        return "JSWindow_" + (*args)[1].get<std::string>();
    return action;
}

}  // namespace sequence_sweep_vocabulary

std::vector<std::string> vocabularyFailures() {
    using namespace sequence_sweep_vocabulary;
    std::vector<std::string> failures;
    auto app = SLVCore::Instance().appManager().getFirstApp();
    auto frame = app ? app->mainFrame() : nullptr;
    if (!frame) return {"no application to hold the steps against"};

    // The tables by feature, and the plugin class of each feature (window
    // features share one class, and so one table).
    std::map<std::string, std::map<std::string, PGAnswer>> tables;
    std::map<std::string, std::string> classOf;
    for (const auto& feature : app->featureList().features())
        if (auto plugin = app->pluginFor(feature, frame)) {
            tables[feature] = plugin->pageMethods();
            classOf[feature] = plugin->className();
        }

    // What the steps call (by class and method name, the dispatchers as well
    // as their inner methods), and which default seeds reach each
    // closed-page road.
    std::set<std::pair<std::string, std::string>> named;
    std::set<std::pair<std::string, std::string>> drawn;
    std::map<std::string, std::size_t> closedPageSeeds;
    const auto look = [&](std::uint64_t seed, bool counted) {
        const Sequence seq = makeSequence(seed);
        std::set<std::string> reached;
        for (const auto& s : seq.steps) {
            if (s.name.find("over a closing window") != std::string::npos) reached.insert(s.name);
            for (const auto& l : s.lines) {
                if (!l.contains("feature")) continue;
                const std::string feature = l.value("feature", "");
                named.insert({feature, tableName(l)});
                drawn.insert({classOf[feature], tableName(l)});
                drawn.insert({classOf[feature], l.value("action", "")});
            }
        }
        if (counted)
            for (const auto& r : reached) ++closedPageSeeds[r];
    };
    for (std::uint64_t seed = 1; seed <= kDefaultSequences; ++seed) look(seed, true);
    for (std::uint64_t seed = kFirstLongRunSeed; seed < kFirstLongRunSeed + kLongRunSeedsLooked; ++seed) look(seed, false);

    // Each name in its feature's table.
    for (const auto& [feature, method] : named) {
        const auto table = tables.find(feature);
        if (table == tables.end()) failures.push_back("a step calls feature " + feature + ", which is not registered");
        else if (!table->second.count(method))
            failures.push_back("a step calls " + feature + "." + method + ", which its method table has not");
    }
    // Each method that answers later drawn by some step.
    std::set<std::pair<std::string, std::string>> reported;
    for (const auto& [feature, table] : tables)
        for (const auto& [method, answer] : table) {
            if (answer != PGAnswer::Callback) continue;
            const std::string name = feature + "." + method;
            if (drawn.count({classOf[feature], method}) || notDrawn().count(name) || notDrawn().count(feature + ".*"))
                continue;
            if (reported.insert({classOf[feature], method}).second)
                failures.push_back("no step draws " + name + ", which answers later");
        }
    // Each closed-page road reached by enough default seeds.
    for (const auto& k : stepKinds()) {
        const std::string name = k.name;
        if (name.find("over a closing window") == std::string::npos) continue;
        if (closedPageSeeds[name] < kSeedsPerClosedPageRoad)
            failures.push_back("\"" + name + "\" is reached by " + std::to_string(closedPageSeeds[name]) +
                               " default seeds only");
    }
    return failures;
}

}  // namespace sequence_sweep
