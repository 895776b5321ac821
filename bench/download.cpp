// HTTPRequest against the in-process loopback server: a large download into a
// file (throughput), and how long abort() takes to end a stalled transfer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "http/HTTPRequest.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

void downloadToFile(benchmark::State& state)
{
    const uint64_t size = static_cast<uint64_t>(state.range(0)) * 1000 * 1000;
    TestHttpServer server;
    server.route("/big", TestHttpServer::Response::generatedBody(size));
    TempDir dir;
    for (auto _ : state) {
        std::ofstream out(dir.file("big.bin"), std::ios::binary | std::ios::trunc);
        HTTPRequest request(server.url("/big"));
        request.setOutputStream(out);
        request.send();
        out.flush();
        if (request.getResponse().getStatus() != HTTPResponse::StatusCompleted) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(downloadToFile)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from abort() on another thread to the return of send(), while the
// server has accepted the request and sends nothing.
void abortStalledTransfer(benchmark::State& state)
{
    TestHttpServer server;
    server.route("/stall", TestHttpServer::Response::stall());
    double worst = 0;
    for (auto _ : state) {
        HTTPRequest request(server.url("/stall"));
        request.setNumberOfDownloadTries(3);
        const int before = server.requestCount("/stall");
        Clock::time_point aborted;
        std::thread closer([&] {
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (server.requestCount("/stall") == before && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Let the client settle into its wait first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            aborted = Clock::now();
            request.abort();
        });
        request.send();
        const auto returned = Clock::now();
        closer.join();
        const double seconds = std::chrono::duration<double>(returned - aborted).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        if (request.getResponse().getStatus() != HTTPResponse::StatusAborted) {
            state.SkipWithError("not aborted");
            return;
        }
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(abortStalledTransfer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
