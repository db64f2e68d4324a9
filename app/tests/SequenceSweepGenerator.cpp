// Draws a sequence from a seed: two or three feature groups and the moves
// they share, each page call on a window open at that moment.
#include "app/tests/SequenceSweep.hpp"

#include <set>

namespace sequence_sweep {

const std::vector<StepKind>& stepKinds() {
    static const std::vector<StepKind> kinds = [] {
        std::vector<StepKind> all;
        for (auto part : {sharedSteps, dialogSteps, playerSteps, recordingSteps, viewSteps, wechatSteps, walletSteps,
                          shareSteps, networkSteps, fileSteps, zipSteps, storageSteps, signInSteps, systemSteps})
            for (auto& k : part()) all.push_back(std::move(k));
        return all;
    }();
    return kinds;
}

const std::vector<std::string>& featureGroups() {
    static const std::vector<std::string> groups = {"dialogs", "players", "recording", "views",   "wechat",
                                                    "wallet",  "share",   "signin",    "network", "files",
                                                    "zip",     "storage", "system"};
    return groups;
}


std::vector<json> prelude() {
    std::vector<json> lines;
    const char* const formats[] = {"mp3", "wav", "amr"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string r = std::string("sweep-") + formats[i];
        lines.push_back({{"feature", "Audio"},
                         {"action", "RecorderExecMethod"},
                         {"args", {"record", {r, r + "#0", {{"format", formats[i]}, {"filename", kAudioFiles[i]}}}}}});
        lines.push_back({{"wait", 1500}});
        lines.push_back({{"feature", "Audio"}, {"action", "RecorderExecMethod"}, {"args", {"stop", {r}}}});
    }
    lines.push_back({{"wait", 100}});
    return lines;
}

Sequence makeSequence(std::uint64_t seed) {
    Model m;
    m.seed = seed;
    m.rng.seed(seed);
    Sequence seq;
    seq.seed = seed;
    // Two or three features, and the moves they share.
    std::set<std::string> groups{""};
    const std::size_t count = 2 + m.below(2);
    while (groups.size() < count + 1) groups.insert(m.pick(featureGroups()));
    std::vector<const StepKind*> kinds;
    std::vector<int> weights;
    for (const auto& k : stepKinds())
        if (groups.count(k.group)) {
            kinds.push_back(&k);
            weights.push_back(k.weight);
        }
    std::discrete_distribution<std::size_t> choose(weights.begin(), weights.end());
    // The peer apps are there: without them the WeChat login and the payment
    // go to web servers and gateways, which the sweep leaves out.
    for (const char* peer : {"wechat", "wallet"})
        if (groups.count(peer)) {
            Step s;
            s.name = std::string(peer) + " peer";
            s.lines.push_back({{"peer", peer}, {"installed", true}, {"answers", true}});
            s.kept = true;
            seq.steps.push_back(std::move(s));
        }
    const std::size_t steps = 10 + m.below(31);
    while (seq.steps.size() < steps) {
        const StepKind& kind = *kinds[choose(m.rng)];
        m.step = static_cast<int>(seq.steps.size()) + 1;
        Step s;
        s.name = kind.name;
        Gen g{m, s, m.pick(m.windows)};
        kind.make(g);
        if (s.lines.empty()) continue;  // nothing for it to act on yet
        if (s.repeatable >= 0) m.calls.emplace_back(s.lines[static_cast<std::size_t>(s.repeatable)], m.step);
        seq.steps.push_back(std::move(s));
    }
    // The page stops its recordings and closes its players while settling.
    Step stops;
    stops.name = "stops";
    stops.kept = true;
    for (const auto& [r, on] : m.recorders) {
        json line{{"feature", "Audio"}, {"action", "RecorderExecMethod"}, {"args", {"stop", {r}}}};
        if (!on.empty()) line["frame"] = on;
        stops.lines.push_back(std::move(line));
    }
    for (const auto& [p, on] : m.players) {
        json line{{"feature", "Audio"}, {"action", "AudioExecMethod"}, {"args", {"close", {p}}}};
        if (!on.empty()) line["frame"] = on;
        stops.lines.push_back(std::move(line));
    }
    seq.steps.push_back(std::move(stops));
    return seq;
}

}  // namespace sequence_sweep
