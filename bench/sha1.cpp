// SHA-1 throughput on in-memory streams.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>

#include "archive/SHA1.h"

namespace {

const std::string& randomInput(size_t size)
{
    // The library may call a benchmark function several times to settle its iteration count, so
    // the bytes are kept between calls and rebuilt only when the size changes. The fixed seed
    // gives each run the same input. A call with another size overwrites what earlier references
    // point to.
    static std::string bytes;
    if (bytes.size() != size) {
        std::mt19937_64 random(1);
        bytes.resize(size);
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
    }
    return bytes;
}

void BM_SHA1_Stream(benchmark::State& state)
{
    const std::string& input = randomInput(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Building the stream copies the whole input, up to 64 MiB, so it stays outside the
        // measured time.
        state.PauseTiming();
        std::istringstream stream(input);
        state.ResumeTiming();
        SHA1 digest;
        digest.update(stream);
        benchmark::DoNotOptimize(digest.final());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SHA1_SmallStrings(benchmark::State& state)
{
    const std::string input(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(sha1(input));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_SHA1_Stream)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA1_SmallStrings)->Arg(40)->Arg(1000);
