// Plays a sequence through the driver's script lines on a fresh launch,
// settles and checks it; cuts a failing sequence short and prints it as a
// replay.
#include "app/tests/SequenceSweep.hpp"

#include <filesystem>
#include <fstream>

#include "app/ProcessReset.hpp"
#include "app/tests/CallLedgerChecks.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"

namespace sequence_sweep {

void writeAudioFiles(const AudioFiles& files) {
    auto app = SLVCore::Instance().appManager().getFirstApp();
    for (const auto& [path, bytes] : files) {
        const std::filesystem::path file = PTPathUtil::absolutePath(path, app);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
}

AudioFiles readAudioFiles() {
    AudioFiles files;
    auto app = SLVCore::Instance().appManager().getFirstApp();
    for (const char* path : kAudioFiles) {
        std::ifstream in(PTPathUtil::absolutePath(path, app), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[path] = bytes.str();
    }
    return files;
}


Outcome runSequence(const Sequence& seq, std::size_t mark, const AudioFiles& audio, bool writeCurrent) {
    Outcome outcome;
    std::ofstream current;
    if (writeCurrent) {
        current.open(kCurrentFile, std::ios::trunc);
        current << "# sequence sweep, seed " << seq.seed << "\n";
        for (const auto& l : prelude()) current << l.dump() << "\n";
        for (const auto& s : seq.steps) {
            if (s.name == "stops") continue;
            current << "# " << s.name << "\n";
            for (const auto& l : s.lines) current << l.dump() << "\n";
        }
        current << "# settling\n";
        current.flush();
    }
    qvtest::LedgerDefects defects;
    auto delegate = launchInProcess(qvtest::sourceDir() / "demo", kRunClock);
    {
        std::ostringstream out, err;
        HeadlessDriver driver(out, err);
        driver.setEndWait(kEndWaitMs);
        std::vector<std::string> threw;
        bool settling = false;
        // The answers the driver printed, of the calls whose requests carry a
        // key; what the sweep knows of those calls; the replacements seen.
        std::vector<json> answers;
        CallFacts facts;
        std::map<std::string, EchoCall> roads;
        Replacements replacements;
        // The answers printed since the last look, in order; each line's go
        // to the replacements' watch.
        const auto collect = [&] {
            std::vector<json> printed;
            std::istringstream text(out.str());
            for (std::string l; std::getline(text, l);) {
                if (l.find("\"callbackId\"") == std::string::npos) continue;
                auto answer = json::parse(l, nullptr, false);
                if (answer.is_object() && facts.follows(answer.value("callbackId", "")))
                    printed.push_back(std::move(answer));
            }
            out.str("");
            replacements.after(printed, facts);
            answers.insert(answers.end(), printed.begin(), printed.end());
        };
        auto run = [&](const json& line) {
            collect();
            facts.note(line);
            if (auto key = requestKey(line); key && roadOf(line))
                roads[key->first] = {roadOf(line), line.value("action", "")};
            replacements.before(line, facts);
            if (line.contains("#acted")) {
                outcome.lines.push_back(line["#acted"].dump());
                if (writeCurrent) current << outcome.lines.back() << "\n" << std::flush;
                return;
            }
            const std::string text = line.dump();
            outcome.lines.push_back(text);
            // The steps' lines are in the file already; the settling's go in as they run.
            if (writeCurrent && settling) current << text << "\n" << std::flush;
            err.str("");
            driver.runLine(text);
            // A plugin or a queued answer that throws is a fault; a line
            // refused (a closed window, nothing on screen to tap) is not.
            const std::string e = err.str();
            if (e.find("the line failed") != std::string::npos || e.find("a queued answer failed") != std::string::npos)
                threw.push_back(text + " -> " + e.substr(0, 300));
        };
        writeAudioFiles(audio);
        outcome.lines.push_back("# the audio files the sweep starts with");
        for (const auto& l : prelude()) outcome.lines.push_back(l.dump());
        outcome.lines.push_back("# the steps");
        for (const auto& s : seq.steps)
            if (s.name != "stops")
                for (const auto& l : s.lines) run(l);
        settling = true;
        outcome.lines.push_back("# the settling");
        run({{"wait", 120000}});
        // The state checked here, for a replay to show.
        outcome.lines.push_back("# nothing of a closed page is on screen and every call waiting has a reason to:");
        for (const char* l : {"{\"show\": \"presented\"}", "{\"user\": \"inspect\"}", "{\"show\": \"windowViews\"}",
                              "{\"show\": \"unanswered\"}"})
            outcome.lines.push_back(l);
        collect();
        for (auto& f : beforeSettling(driver, out, facts)) outcome.failures.push_back(std::move(f));
        settle(run, stopsOf(seq));
        if (writeCurrent) {
            for (const char* l : {"{\"show\": \"presented\"}", "{\"user\": \"inspect\"}", "{\"show\": \"windowViews\"}",
                                  "{\"show\": \"unanswered\"}"})
                current << l << "\n";
            current.flush();
        }

        for (const auto& t : threw) outcome.failures.push_back({"threw", t});
        collect();
        for (auto& f : echoFailures(answers, facts.keys, roads)) outcome.failures.push_back(std::move(f));
        for (auto& f : replacements.failures(answers)) outcome.failures.push_back(std::move(f));
        for (auto& f : afterSettling(driver, out, defects.messages())) outcome.failures.push_back(std::move(f));
    }
    endInProcessRun(std::move(delegate), mark, kEndWaitMs);
    return outcome;
}

namespace sequence_sweep_runner {

bool stillFails(const Outcome& o, const std::string& what) {
    for (const auto& f : o.failures)
        if (f.what == what) return true;
    return false;
}

}  // namespace sequence_sweep_runner

// The shortest sequence found, by dropping steps one at a time, that still
// fails with `what`.
Sequence shortest(Sequence seq, const std::string& what, std::size_t mark, const AudioFiles& audio) {
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (std::size_t i = 0; i < seq.steps.size();) {
            if (seq.steps[i].kept) {
                ++i;
                continue;
            }
            Sequence shorter = seq;
            shorter.steps.erase(shorter.steps.begin() + static_cast<long>(i));
            if (sequence_sweep_runner::stillFails(runSequence(shorter, mark, audio, false), what)) {
                seq = std::move(shorter);
                dropped = true;
            } else {
                ++i;
            }
        }
    }
    return seq;
}

std::string report(const Sequence& seq, const Outcome& o) {
    std::ostringstream text;
    text << "seed " << seq.seed << " (QV_SEQUENCE_SWEEP_SEED=" << seq.seed << " runs its whole sequence again):";
    for (const auto& f : o.failures)
        text << "\n  " << f.what << (f.detail.empty() ? "" : " (" + f.detail.substr(0, 600) + ")");
    text << "\nreplay (save as FILE; build-test/app/app --script FILE --report-unanswered):\n";
    text << "# sequence sweep, seed " << seq.seed << ", shortest failing sequence\n";
    for (const auto& l : o.lines) text << l << "\n";
    text << "{\"show\": \"presented\"}\n{\"user\": \"inspect\"}\n{\"show\": \"windowViews\"}\n";
    // What the sweep found, where the replay's output ends.
    text << "# found: ";
    if (o.failures.empty()) text << "nothing (this shortened run passed)";
    for (std::size_t i = 0; i < o.failures.size() && i < 3; ++i)
        text << (i ? "; " : "") << o.failures[i].what << (o.failures[i].detail.empty() ? "" : " " + o.failures[i].detail.substr(0, 160));
    text << "\n";
    return text.str();
}

// The loopback server's replies: a quick one, one that stops midway, one

}  // namespace sequence_sweep
