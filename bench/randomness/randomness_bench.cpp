// The GM/T 0005 suite over 10^6 bits of generator output: each of its 22 runs on its own and
// the complete suite, through the exported functions (each makes its own bit sequence).
// Medians of five repetitions: the machine is shared.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gm/drbg/gm_handle.h"
#include "gm/drbg/gm_random.h"
#include "gm/randomness/gm_randomness.h"

namespace {

// The generator is asked for this many bytes and each test is told to read as many, so the buffer
// and the length passed to the tests cannot drift apart: 125000 * 8 = 1,000,000 bits.
constexpr uint32_t kBytes = 125000;  // 10^6 bits

// The static is filled on the first call only, so all benchmarks share one buffer. Register's
// lambda calls this ahead of its timed loop, which keeps the generator out of the figures.
const std::vector<uint8_t>& Input() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> entropy(256, 0x5C), out(kBytes);
        PtxHandle handle = nullptr;
        InitializePtxHandle(&handle, entropy.data(), 256);
        PTX_generate_random_bytes(handle, kBytes, out.data());
        UninitializePtxHandle(handle);
        return out;
    }();
    return bytes;
}

// A template so that it takes plain test functions as well as lambdas that fix a further
// parameter. The run is captured by value because the benchmark executes long after this call has
// returned.
template <typename Run>
void Register(const std::string& name, Run run) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [run](benchmark::State& state) {
            const std::vector<uint8_t>& in = Input();
            uint32_t rc = 0;
            for (auto _ : state) {
                rc = run(in.data(), kBytes);
                benchmark::DoNotOptimize(rc);
            }
            // Results from 0 to 32 pass; 33 or more marks the row as failed. The check follows the
            // loop so that it costs no measured time, and it sees the last iteration's result.
            if (rc > 32) {
                state.SkipWithError(
                    ("the generator's output failed with " + std::to_string(rc)).c_str());
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

// Ten tests are registered once and the loops add 2 + 2 + 4 + 2 + 2 = 12 more, which gives the 22
// single runs; complete_suite is the 23rd row.
void RegisterAll() {
    Register("frequency", FrequencyTest);
    // The lambda captures m by value, since the loop variable is gone when the benchmark runs.
    for (int m : {4, 8}) {
        Register("poker/m=" + std::to_string(m),
                 [m](const uint8_t* d, uint32_t n) { return PokerTest(d, n, m); });
    }
    for (int m : {2, 5}) {
        Register("approximate_entropy/m=" + std::to_string(m),
                 [m](const uint8_t* d, uint32_t n) { return ApproximateEntropyTest(d, n, m); });
    }
    for (int dist : {1, 2, 8, 16}) {
        Register("autocorrelation/d=" + std::to_string(dist),
                 [dist](const uint8_t* d, uint32_t n) { return AutoCorrelationTest(d, n, dist); });
    }
    for (int k : {3, 7}) {
        Register("binary_derivative/k=" + std::to_string(k),
                 [k](const uint8_t* d, uint32_t n) { return BinaryDerivativeTest(d, n, k); });
    }
    Register("block_frequency/M=100",
             [](const uint8_t* d, uint32_t n) { return BlockFrequencyTest(d, n, 100); });
    Register("cumulative_sums", CumulativeSumsTest);
    Register("discrete_fourier_transform", DiscreteFourierTransformTest);
    Register("linear_complexity/M=500", LinearComplexityTest);
    Register("longest_run_of_ones", LongestRunOfOnesRunsTest);
    Register("matrix_rank", MatrixRankTest);
    Register("runs", RunsTest);
    Register("runs_distribution", RunsDistributionTest);
    for (int m : {2, 5}) {
        Register("serial/m=" + std::to_string(m),
                 [m](const uint8_t* d, uint32_t n) { return SerialTest(d, n, m); });
    }
    Register("universal", UniversalTest);
    Register("complete_suite", CompleteRandomnessTest);
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered
    // by then.
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
