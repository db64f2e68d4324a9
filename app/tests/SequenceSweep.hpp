#pragma once
// The sequence sweep's parts (app/tests/SequenceSweepTests.cpp runs them):
// the steps a sequence is drawn from, one file per subsystem; the generator
// that draws a sequence from a seed; the checks before and after the
// settling; the settling; the runner that plays a sequence, cuts a failing
// one short and prints it as a replay.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class HeadlessDriver;

namespace sequence_sweep {

using nlohmann::json;

// Sequences of the default run, from seed 1 on.
inline constexpr std::uint64_t kDefaultSequences = 200;
// The seeds of longer runs start here.
inline constexpr std::uint64_t kFirstLongRunSeed = 1000000;
// The wall clock of every sequence: a fixed time that moves with the virtual clock.
inline constexpr double kRunClock = 1.8e9;
// Real milliseconds a sequence's end waits for transfers (all to closed loopback ports).
inline constexpr std::int64_t kEndWaitMs = 2000;
inline constexpr const char* kCurrentFile = "sequence-sweep-current.jsonl";
// Whether the default seeds record MP3 too (a running recording is not work
// in flight, whatever its format, so it costs a sequence no real time).
inline constexpr bool kMp3InDefaultSeeds = true;
// A callback id's length before its "#<step>" suffix: longer than a string
// keeps inside itself, so that a use of a freed id reaches freed memory.
inline constexpr std::size_t kCallbackIdLength = 24;

// Set once per run, before any sequence is made: the loopback server's base
// URL and the sandbox's documents folder (File takes absolute paths).
inline std::string g_loopback;
inline std::string g_documents;

// ---- Steps

// One step's script lines, and the page call a later "again" repeats.
struct Step {
    std::string name;
    std::vector<json> lines;
    int repeatable = -1;  // index into lines
    bool kept = false;    // never dropped when a failing sequence is cut short
};

struct Sequence {
    std::uint64_t seed = 0;
    std::vector<Step> steps;
};

// What the steps drawn so far left open, as far as their lines say: windows,
// sheets, players and recorders, each with the window that made it.
struct Model {
    std::uint64_t seed = 0;
    std::mt19937_64 rng;
    int step = 0;
    std::vector<std::string> windows{""};  // "" is the launch window
    std::vector<std::string> sheets;
    std::vector<std::pair<std::string, std::string>> players;    // id, window
    std::vector<std::pair<std::string, std::string>> recorders;  // id, window
    std::vector<std::pair<std::string, std::string>> views;      // id, window
    std::vector<std::pair<std::string, std::string>> requests;   // XMLHttpRequest id, window
    std::vector<std::string> states;                              // WeChat login states sent
    std::vector<std::string> prepayids;                           // WeChat payments' prepayids sent
    std::vector<std::string> orders;                              // Alipay payments' orders sent
    std::vector<std::pair<json, int>> calls;                      // repeatable calls, with their step

    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    bool coin() { return below(2) == 0; }
};

// Builds one step's lines.
struct Gen {
    Model& m;
    Step& s;
    std::string frame;  // the window the step's page calls run on

    // A callback id of this step: the suffix keeps answers of different steps apart.
    std::string id(const std::string& name) const {
        std::string padded = name + "-cb";
        while (padded.size() < kCallbackIdLength) padded += "-pad";
        return padded + "#" + std::to_string(m.step);
    }
    // Steps that take real time (slow replies, the cashier gateway) are only
    // for the long runs' seeds.
    bool longRun() const { return m.seed >= kFirstLongRunSeed; }
    // An object id (window, player, sheet...) of this step.
    std::string obj(const std::string& name) const { return name + "-" + std::to_string(m.step); }
    json& call(const std::string& feature, const std::string& action, json args, bool sync = false,
               const std::string& on = "\x01") {
        json line{{"feature", feature}, {"action", action}, {"args", std::move(args)}};
        const std::string& where = on == "\x01" ? frame : on;
        if (!where.empty()) line["frame"] = where;
        if (sync) line["sync"] = true;
        s.lines.push_back(std::move(line));
        return s.lines.back();
    }
    // The last line added is what "again" repeats.
    void repeatable() { s.repeatable = static_cast<int>(s.lines.size()) - 1; }
    void line(json l) { s.lines.push_back(std::move(l)); }
};

// Percent-escapes all but the unreserved characters.
std::string percent(const std::string& text);
// Opens and shows a window of this step; its id.
std::string openWindow(Gen& g);
// A window opens, `show` puts something on screen from it (its page calls
// run on the window given), and the window closes with it on screen.
void overClosingWindow(Gen& g, const std::function<void(const std::string& window)>& show);

struct StepKind {
    const char* name;
    const char* group;  // "" for the moves every feature shares
    int weight;
    std::function<void(Gen&)> make;
};

// The audio files the prelude records, by format: MP3, WAV, AMR.
inline const char* const kAudioFiles[] = {"_doc/sweep/s.mp3", "_doc/sweep/s.wav", "_doc/sweep/s.amr"};

// The steps, by subsystem; each kind names its feature group ("" for the
// moves every feature shares).
std::vector<StepKind> sharedSteps();
std::vector<StepKind> dialogSteps();
std::vector<StepKind> playerSteps();
std::vector<StepKind> recordingSteps();
std::vector<StepKind> viewSteps();
std::vector<StepKind> wechatSteps();
std::vector<StepKind> walletSteps();
std::vector<StepKind> shareSteps();
std::vector<StepKind> networkSteps();
std::vector<StepKind> fileSteps();
std::vector<StepKind> zipSteps();
std::vector<StepKind> storageSteps();
std::vector<StepKind> signInSteps();
std::vector<StepKind> systemSteps();

// ---- The generator

// Every step kind, in the order the generator draws from.
const std::vector<StepKind>& stepKinds();
const std::vector<std::string>& featureGroups();
// The audio files every sequence starts with, as the page records them. A
// sequence in the test starts with the files a first run recorded; a replay
// records them with these lines.
std::vector<json> prelude();
Sequence makeSequence(std::uint64_t seed);

// Held before any sequence runs, against the launched application: a step
// calling a method its feature's table has not, a method that answers later
// that no step draws, a closed-page road too few default seeds reach.
std::vector<std::string> vocabularyFailures();

// ---- Checks

struct Failure {
    std::string what;    // the rule broken and the call: what a shorter sequence must still show
    std::string detail;  // ids and descriptions
};

struct Outcome {
    std::vector<Failure> failures;
    std::vector<std::string> lines;  // every line run, settling included
};


// The prelude's files, by script path.
using AudioFiles = std::map<std::string, std::string>;

// Shows one part of the platform's state through its script line.
json shown(HeadlessDriver& driver, std::ostringstream& out, const std::string& name);
// What the sweep knows of the calls it made, by callback id: what each
// call's request carries that its peer sees (`requestKey`), and the service
// a payment or sign-in call named ("alipay", "wxpay", "weixin", "apple")
// with the method called.
struct CallFacts {
    std::map<std::string, std::string> keys;
    std::map<std::string, std::string> services;
    std::map<std::string, std::string> actions;
    // Whether the sweep follows the answers of this call.
    bool follows(const std::string& callbackId) const { return keys.count(callbackId) || services.count(callbackId); }
    // Notes a page call line.
    void note(const json& line);
};
// Nothing a closed page showed is left, and every call still waiting has a
// reason to wait: what the settling does next cannot hide a call stranded here.
std::vector<Failure> beforeSettling(HeadlessDriver& driver, std::ostringstream& out, const CallFacts& facts);
// Once settled: every call had exactly one final answer, nothing is
// presented or left on screen, and no work is in flight.
std::vector<Failure> afterSettling(HeadlessDriver& driver, std::ostringstream& out,
                                   const std::vector<std::string>& defects);

// ---- Each answer is its own request's

// A road whose requests carry something of their own (a transfer's id, an
// order, a prepayid, a state) that its answers echo.
struct EchoRoad {
    const char* feature;
    const char* action;
    // The callback id and the key of a call line of this road; nothing when
    // the line carries none.
    std::function<std::optional<std::pair<std::string, std::string>>(const json& line)> keyOf;
    // The key a success answer's payload echoes; nothing for an answer that
    // is no success or echoes nothing (left out of the check).
    std::function<std::optional<std::string>(const json& payload)> echoOf;
};
const std::vector<EchoRoad>& echoRoads();
// The road of a page call line, if it echoes.
const EchoRoad* roadOf(const json& line);
// A call of a road that echoes: its road and the method called.
struct EchoCall {
    const EchoRoad* road = nullptr;
    std::string action;
};
// The callback id and key of a page call line whose request carries
// something of its own that its peer sees: a road that echoes, a WeChat
// share or mini-program launch (its text, its path).
std::optional<std::pair<std::string, std::string>> requestKey(const json& line);
// Every success answer (printed as the driver prints them) carries its own
// request's echo, read by its call's road (`roads`, by callback id).
std::vector<Failure> echoFailures(const std::vector<json>& answers, const std::map<std::string, std::string>& keys,
                                  const std::map<std::string, EchoCall>& calls);

// Calls replaced by a newer one of their road, watched line by line, and
// the code each must be answered with: an Alipay payment still waiting when
// a newer one is taken at its call (6001); a sign-in call still waiting when
// its page calls the same service's login, logout or user information (-1);
// a WeChat payment whose request WeChat holds when it takes another
// payment's (-1).
class Replacements {
public:
    // Before `line` runs (`facts` already note it).
    void before(const json& line, const CallFacts& facts);
    // Once it ran, with the answers it printed, in order.
    void after(const std::vector<json>& printed, const CallFacts& facts);
    // Every replaced call's final answer carries its road's replaced code.
    std::vector<Failure> failures(const std::vector<json>& answers) const;

private:
    json line_;  // the line running; null between lines
    std::map<std::string, int> uses_;      // call lines per callback id
    std::map<std::string, std::pair<std::string, long long>> slots_;  // callback id: the slot it waits in, its replaced code
    std::set<std::string> answered_;       // calls with a final answer
    std::set<std::string> waiting_;        // payment calls without one, before the line
    std::map<std::string, int> held_;      // WeChat payments held unanswered, by prepayid, before the line
    std::map<std::string, std::pair<long long, std::string>> expected_;  // callback id: code, why
};

// ---- The settling

// The settling every sequence ends with, after the quiet wait; the user's
// lines are those that acted.
void settle(const std::function<void(const json&)>& run, const Step& stops);
// The settling's stops of the recorders and players a sequence's steps made
// (a shortened sequence may have dropped the step that made one).
Step stopsOf(const Sequence& seq);

// ---- Running and replay

void writeAudioFiles(const AudioFiles& files);
AudioFiles readAudioFiles();
// Plays a sequence on a fresh launch, settles and checks it.
Outcome runSequence(const Sequence& seq, std::size_t mark, const AudioFiles& audio, bool writeCurrent);
// The shortest sequence found, by dropping steps one at a time, that still
// fails with `what`.
Sequence shortest(Sequence seq, const std::string& what, std::size_t mark, const AudioFiles& audio);
// The failures and the replay of a sequence, ending with a comment line that
// names what was found.
std::string report(const Sequence& seq, const Outcome& o);

}  // namespace sequence_sweep
