// Sequences of short moves, as a user and a page make them: a call left
// waiting (a dialog shown, a player playing, a recording running, a payment,
// login or share sent), then moves that act on what is open (the same call
// again, closes, ends and stops, application events, peer answers, the user's
// taps, the clock). The surface sweep shows that each method answers alone;
// this one shows that no call is stranded by what happens between its start
// and its end.
//
// Each sequence comes from a seed: 10 to 40 steps drawn from two or three
// features and the moves every feature shares, each page call on a window
// open at that moment, played through the driver's script lines on a fresh
// launch. A fixed settling follows (the clock runs out, the user walks away,
// every peer gives up, the application leaves and comes back, the page stops
// its recordings and closes its players). Then every opened call has had
// exactly one final answer (or is a stream, a listed release or a listed
// wait), nothing is presented, nothing but page content is on screen, the
// connector's loading view and mask are gone and no work is in flight.
//
// A failing sequence is cut down, step by step, to the shortest one that
// still fails the same way, and printed as script lines the executable
// replays. The lines of the sequence running are also written, before they
// run, to sequence-sweep-current.jsonl in the working directory, so an abort
// still leaves them.
//
// QV_SEQUENCE_SWEEP_SECONDS=N runs sequences of new seeds for N seconds
// instead of the fixed ones; QV_SEQUENCE_SWEEP_SEED=S runs seed S alone;
// QV_SEQUENCE_SWEEP_VERBOSE=1 prints each sequence's lines, time and failures.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/ProcessReset.hpp"
#include "app/tests/SequenceSweep.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/tests/support/LoopbackServer.hpp"

namespace sequence_sweep_tests {

using namespace sequence_sweep;

namespace {

// The loopback server's replies: a quick one, one that stops midway, one
// that takes a second of real time, and a missing page. Each text names the
// request it answers: "[" + the URL's "echo" + "]".
void addLoopbackRoutes(httplib::Server& server) {
    const auto echo = [](const httplib::Request& req) { return "[" + req.get_param_value("echo") + "]"; };
    const auto fast = [echo](const httplib::Request& req, httplib::Response& res) {
        res.set_content("fast " + echo(req), "text/plain");
    };
    server.Get("/fast", fast);
    server.Post("/fast", fast);
    const auto cut = [echo](const httplib::Request& req, httplib::Response& res) {
        const std::string part = "part " + echo(req);
        res.set_content_provider(1000, "text/plain", [part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // the connection drops after the first part
            sink.write(part.data(), part.size());
            return true;
        });
    };
    server.Get("/cut", cut);
    server.Post("/cut", cut);
    const auto slow = [echo](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        res.set_content("slow " + echo(req), "text/plain");
    };
    server.Get("/slow", slow);
    server.Post("/slow", slow);
}

// A cashier gateway that answers every order with the web cashier's page.
void addCashierGateway(httplib::Server& server) {
    server.Post(".*", [](const httplib::Request& req, httplib::Response& res) {
        auto frame = alipaytest::decodeRequest(alipaytest::bytesOf(req.body));
        if (!frame || !frame->hasEnvelope) {
            res.status = 400;
            return;
        }
        const json params = alipaytest::requestParams(*frame, req.get_header_value("Msp-Gzip") == "true");
        const json answer =
            params.value("action", json()).value("type", "") == "sdkConfig"
                ? json{{"st_sdk_config", json::object()}}
                : json{{"form", {{"onload", {{"name", "js://wappay('https://pay.example/cashier','http://127.0.0.1:9/return')"}}}}}};
        res.set_header("Msp-Gzip", "false");
        res.set_content(alipaytest::resultReply(*frame, answer), "application/octet-stream");
    });
}

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

}  // namespace

TEST(SequenceSweepTest, NoCallIsStrandedByWhatHappensBeforeItsAnswer) {
    const std::size_t mark = registerApplicationOnce();
    AudioFiles audio;
    {
        auto delegate = launchInProcess(qvtest::sourceDir() / "demo", kRunClock);
        {
            std::ostringstream out, err;
            HeadlessDriver driver(out, err);
            for (const auto& l : prelude()) ASSERT_TRUE(driver.runLine(l.dump())) << l << err.str();
            audio = readAudioFiles();
            g_documents = PTPathUtil::absolutePath("_doc", SLVCore::Instance().appManager().getFirstApp());
            for (const auto& f : vocabularyFailures()) ADD_FAILURE() << "the sweep's steps: " << f;
        }
        endInProcessRun(std::move(delegate), mark, kEndWaitMs);
        for (const auto& [path, bytes] : audio) ASSERT_GT(bytes.size(), 1000u) << path;
    }

    httplib::Server server;
    std::thread serving;
    addLoopbackRoutes(server);
    const int port = qvtest::startLoopback(server, serving);
    ASSERT_GT(port, 0);
    g_loopback = "http://127.0.0.1:" + std::to_string(port);
    struct Stop {
        httplib::Server& server;
        std::thread& serving;
        ~Stop() { qvtest::stopLoopback(server, serving); }
    } stop{server, serving};
    // The cashier gateway of the long runs' payments without the wallet: every
    // order opens the web cashier.
    httplib::Server gateway;
    std::thread gatewayServing;
    const platform::ServiceEndpoints endpoints = platform::ServiceEndpointSettings::current();
    struct StopGateway {
        httplib::Server& server;
        std::thread& serving;
        platform::ServiceEndpoints endpoints;
        ~StopGateway() {
            qvtest::stopLoopback(server, serving);
            platform::ServiceEndpointSettings::set(endpoints);
        }
    } stopGateway{gateway, gatewayServing, endpoints};
    if (envNumber("QV_SEQUENCE_SWEEP_SECONDS", 0) > 0 || envNumber("QV_SEQUENCE_SWEEP_SEED", 0) >= kFirstLongRunSeed) {
        addCashierGateway(gateway);
        const int gatewayPort = qvtest::startLoopback(gateway, gatewayServing);
        ASSERT_GT(gatewayPort, 0);
        auto e = endpoints;
        e.cashierGateway = "http://127.0.0.1:" + std::to_string(gatewayPort);
        e.cashierPublicKey = alipaytest::gatewayPublicKeyBase64();
        platform::ServiceEndpointSettings::set(e);
    }

    const std::uint64_t onlySeed = envNumber("QV_SEQUENCE_SWEEP_SEED", 0);
    const std::uint64_t seconds = envNumber("QV_SEQUENCE_SWEEP_SECONDS", 0);
    std::uint64_t nextSeed = 1;
    if (seconds > 0) {
        nextSeed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000 +
                   kFirstLongRunSeed;
        std::cout << "sequence sweep: new seeds from " << nextSeed << " for " << seconds << " s\n";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::size_t ran = 0, failed = 0;
    for (;;) {
        std::uint64_t seed;
        if (onlySeed) {
            if (ran > 0) break;
            seed = onlySeed;
        } else if (seconds > 0) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            seed = nextSeed++;
        } else {
            if (nextSeed > kDefaultSequences) break;
            seed = nextSeed++;
        }
        ++ran;
        const Sequence seq = makeSequence(seed);
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = runSequence(seq, mark, audio, true);
        if (std::getenv("QV_SEQUENCE_SWEEP_VERBOSE")) {
            std::cout << "seed " << seed << ": " << seq.steps.size() << " steps, "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
                      << " ms, " << outcome.failures.size() << " failures\n";
            for (const auto& l : outcome.lines) std::cout << "  " << l.substr(0, 200) << "\n";
            for (const auto& f : outcome.failures) std::cout << "  ! " << f.what << " " << f.detail << "\n";
        }
        if (outcome.failures.empty()) continue;
        // The first few are cut short and printed; the rest likely repeat them.
        if (++failed > 3) {
            ADD_FAILURE() << "seed " << seed << " fails too: " << outcome.failures.front().what;
            continue;
        }
        const std::string what = outcome.failures.front().what;
        const Sequence cut = shortest(seq, what, mark, audio);
        ADD_FAILURE() << report(cut, runSequence(cut, mark, audio, false));
    }
    std::cout << "sequence sweep: " << ran << " sequences, " << failed << " failed\n";
    std::filesystem::remove(kCurrentFile);
}

}  // namespace sequence_sweep_tests