// A large XMLHttpRequest body through the executable: the application runs as
// a child on a script that fetches the body from a loopback server here, and
// its peak memory (from wait4) is compared with the same run that only opens
// the request, and with a bare curl download of the same body. The last
// answer's text must be the whole body, and curl must receive every byte.
//   bench_xhr_memory [--mb=4] [--rounds=3]
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.hpp"
#include "platform/tests/support/LoopbackServer.hpp"

namespace fs = std::filesystem;

namespace {

std::string makeBody(std::size_t size) {
    const std::string unit = "line of text \xE4\xBD\xA0\xE5\xA5\xBD 0123456789 abcdefghijklmnopqrstuvwxyz\n";
    std::string s;
    s.reserve(size);
    while (s.size() + unit.size() <= size) s += unit;
    s.append(size - s.size(), '.');
    return s;
}

std::string scriptFor(const std::string& url, bool send) {
    std::string s = nlohmann::json{{"feature", "XMLHttpRequest"}, {"action", "open"}, {"args", {"big", "GET", url}}}.dump() + "\n";
    if (send)
        s += nlohmann::json{{"feature", "XMLHttpRequest"}, {"action", "send"}, {"args", {"big", "xhr-big", nullptr, nlohmann::json::object()}}}
                 .dump() + "\n";
    for (int i = 0; i < 20; ++i) s += "{\"wait\": 500}\n";
    return s;
}

// The responseText of the last answer to the request.
std::string lastText(const fs::path& output) {
    std::ifstream in(output);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"xhr-big\"") == std::string::npos) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("payload")) continue;
        const auto& p = j["payload"];
        if (p.is_object() && p.contains("responseText") && p["responseText"].is_string())
            last = p["responseText"].get<std::string>();
    }
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const std::size_t size = static_cast<std::size_t>(args.get("mb", 4)) << 20;
    const int rounds = static_cast<int>(args.get("rounds", 3));
    const std::string body = makeBody(size);

    httplib::Server server;
    server.Get("/body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/plain; charset=utf-8");
    });
    std::thread serving;
    const int port = qvtest::startLoopback(server, serving);
    if (port == 0) {
        std::printf("could not start the loopback server\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";

    const fs::path dir = fs::temp_directory_path() / ("qv-bench-xhr-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "send.jsonl") << scriptFor(url, true);
    std::ofstream(dir / "open.jsonl") << scriptFor(url, false);
    const fs::path out = dir / "out.jsonl";
    auto app = [&](const char* script) {
        return bench::runChild({QV_APP_EXE, "--package", QV_DEMO_DIR, "--script", (dir / script).string()},
                               out.string());
    };
    auto curl = [&] {
        return bench::runChild({"curl", "-s", "-o", (dir / "curl.out").string(), url});
    };

    long appPeak = 0, idlePeak = 0, curlPeak = 0;
    std::vector<double> appTimes, curlTimes;
    bool ranClean = true;
    for (int i = 0; i < rounds; ++i) {
        const auto idle = app("open.jsonl");
        const auto sent = app("send.jsonl");
        const std::string text = lastText(out);
        const auto fetched = curl();
        ranClean = ranClean && idle.status == 0 && sent.status == 0 && fetched.status == 0;
        bench::agree(text == body, "the last answer held " + std::to_string(text.size()) + " of " +
                                       std::to_string(body.size()) + " bytes");
        std::error_code ec;
        bench::agree(fs::file_size(dir / "curl.out", ec) == body.size(), "curl did not receive the whole body");
        idlePeak = std::max(idlePeak, idle.maxRssKB);
        appPeak = std::max(appPeak, sent.maxRssKB);
        curlPeak = std::max(curlPeak, fetched.maxRssKB);
        appTimes.push_back(sent.seconds - idle.seconds);
        curlTimes.push_back(fetched.seconds);
    }
    bench::agree(ranClean, "a run did not exit cleanly");
    std::error_code ec;
    const auto outputBytes = fs::file_size(out, ec);
    qvtest::stopLoopback(server, serving);
    fs::remove_all(dir);

    const double extra = double(std::max(0L, appPeak - idlePeak)) * 1024.0;
    bench::report("xhr body peak memory / body", extra / double(size), 4.0,
                  "peak " + std::to_string(appPeak / 1024) + " MB with the body, " + std::to_string(idlePeak / 1024) +
                      " MB without, curl " + std::to_string(curlPeak / 1024) + " MB; body " +
                      std::to_string(size >> 20) + " MB; output " + std::to_string(outputBytes >> 10) + " KB");
    bench::report("xhr body output / body", double(outputBytes) / double(size), 4.0);
    const double appTime = bench::median(appTimes), curlTime = bench::median(curlTimes);
    bench::report("xhr body time vs curl", curlTime > 0 ? appTime / curlTime : 0, 5.0,
                  "app (minus an idle run) " + bench::ms(appTime) + ", curl " + bench::ms(curlTime));
    return bench::exitStatus();
}
