// Large XMLHttpRequest bodies through the executable: the application runs as
// a child on a script that fetches the body from a loopback server here, and
// its peak memory (from /usr/bin/time) is compared with the same run that only opens
// the request, and with a bare curl download of the same body. The last
// answer's text must be the whole body, and curl must receive every byte.
//   bench_xhr_memory [--mb=4] [--large-mb=200] [--rounds=3]
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    // Each wait line lets the transfer run a few seconds of real time; a
    // large body on a busy machine needs many.
    for (int i = 0; i < 200; ++i) s += "{\"wait\": 500}\n";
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

// A child run through /usr/bin/time, whose peak memory is read from time's
// report: a child forked straight from this process, which holds the body,
// would count the body's pages in its own peak until it execs.
bench::ChildRun runMeasured(std::vector<std::string> argv, const fs::path& dir, const std::string& stdoutPath = "/dev/null") {
    const std::string report = (dir / "peak.txt").string();
    argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
    auto run = bench::runChild(argv, stdoutPath);
    std::ifstream in(report);
    long kb = -1;
    if (!(in >> kb)) run.status = -1;
    run.maxRssKB = kb;
    return run;
}

struct Sizes {
    long appPeak = 0, idlePeak = 0, curlPeak = 0;
    double appTime = 0, curlTime = 0;
    std::uintmax_t outputBytes = 0;
};

// Runs the app with and without the request, and curl, `rounds` times on a
// body served at `url`; checks every run got the whole body.
Sizes measure(const std::string& url, const std::string& body, const fs::path& dir, int rounds) {
    std::ofstream(dir / "send.jsonl") << scriptFor(url, true);
    std::ofstream(dir / "open.jsonl") << scriptFor(url, false);
    const fs::path out = dir / "out.jsonl";
    auto app = [&](const char* script) {
        return runMeasured(
            {QV_APP_EXE, "--local-port", "0", "--package", QV_DEMO_DIR, "--script", (dir / script).string()}, dir,
            out.string());
    };
    auto curl = [&] {
        return runMeasured({"curl", "-s", "-o", (dir / "curl.out").string(), url}, dir);
    };
    Sizes r;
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
        r.idlePeak = std::max(r.idlePeak, idle.maxRssKB);
        r.appPeak = std::max(r.appPeak, sent.maxRssKB);
        r.curlPeak = std::max(r.curlPeak, fetched.maxRssKB);
        appTimes.push_back(sent.seconds - idle.seconds);
        curlTimes.push_back(fetched.seconds);
    }
    bench::agree(ranClean, "a run did not exit cleanly");
    std::error_code ec;
    r.outputBytes = fs::file_size(out, ec);
    r.appTime = bench::median(appTimes);
    r.curlTime = bench::median(curlTimes);
    fs::remove(out, ec);
    fs::remove(dir / "curl.out", ec);
    return r;
}

void report(const Sizes& r, std::size_t size) {
    const std::string at = " (" + std::to_string(size >> 20) + " MB)";
    const double extra = double(std::max(0L, r.appPeak - r.idlePeak)) * 1024.0;
    bench::report("xhr body peak memory / body" + at, extra / double(size), 4.0,
                  "peak " + std::to_string(r.appPeak / 1024) + " MB with the body, " + std::to_string(r.idlePeak / 1024) +
                      " MB without, curl " + std::to_string(r.curlPeak / 1024) + " MB; output " +
                      std::to_string(r.outputBytes >> 10) + " KB");
    bench::report("xhr body output / body" + at, double(r.outputBytes) / double(size), 4.0);
    bench::report("xhr body time vs curl" + at, r.curlTime > 0 ? r.appTime / r.curlTime : 0, 5.0,
                  "app (minus an idle run) " + bench::ms(r.appTime) + ", curl " + bench::ms(r.curlTime));
}

}  // namespace

// A small body, where start-up and fixed costs weigh, and a large one, where
// the copies of the text do.
int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const std::size_t sizes[] = {static_cast<std::size_t>(args.get("mb", 4)) << 20,
                                 static_cast<std::size_t>(args.get("large-mb", 200)) << 20};
    const int rounds = static_cast<int>(args.get("rounds", 3));
    std::string body;

    httplib::Server server;
    // The app stops reading while it answers the page; the server waits for it.
    server.set_write_timeout(300, 0);
    // Served from the body in place: the server holds no copy of its own.
    server.Get("/body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "text/plain; charset=utf-8",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, std::min<std::size_t>(length, 1u << 20));
                                 });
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
    for (const std::size_t size : sizes) {
        body = makeBody(size);
        report(measure(url, body, dir, rounds), size);
    }
    qvtest::stopLoopback(server, serving);
    fs::remove_all(dir);
    return bench::exitStatus();
}
