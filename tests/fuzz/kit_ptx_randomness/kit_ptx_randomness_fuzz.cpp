// The randomness tests take any bytes and any parameter: whatever they get, a test answers
// passed, its own failure code, or a refusal (32, 43 for the rank test's short input), and a
// suite answers what its first test that does not pass answers.
#include <cstdint>
#include <cstring>

#include "gm/randomness/gm_randomness.h"

namespace {

struct Test {
    uint32_t (*run)(const uint8_t*, uint32_t, int32_t);
    uint32_t failure;
};

const Test kTests[] = {
    {[](const uint8_t* d, uint32_t n, int32_t) { return FrequencyTest(d, n); }, 33},
    {[](const uint8_t* d, uint32_t n, int32_t p) { return PokerTest(d, n, p); }, 34},
    {[](const uint8_t* d, uint32_t n, int32_t p) { return ApproximateEntropyTest(d, n, p); }, 35},
    {[](const uint8_t* d, uint32_t n, int32_t p) { return AutoCorrelationTest(d, n, p); }, 36},
    {[](const uint8_t* d, uint32_t n, int32_t p) { return BinaryDerivativeTest(d, n, p); }, 37},
    {[](const uint8_t* d, uint32_t n, int32_t p) { return BlockFrequencyTest(d, n, p); }, 38},
    {[](const uint8_t* d, uint32_t n, int32_t) { return CumulativeSumsTest(d, n); }, 39},
    {[](const uint8_t* d, uint32_t n, int32_t) { return DiscreteFourierTransformTest(d, n); }, 40},
    {[](const uint8_t* d, uint32_t n, int32_t) { return LinearComplexityTest(d, n); }, 41},
    {[](const uint8_t* d, uint32_t n, int32_t) { return LongestRunOfOnesRunsTest(d, n); }, 42},
    {[](const uint8_t* d, uint32_t n, int32_t) { return MatrixRankTest(d, n); }, 43},
    {[](const uint8_t* d, uint32_t n, int32_t) { return RunsDistributionTest(d, n); }, 44},
    {[](const uint8_t* d, uint32_t n, int32_t) { return RunsTest(d, n); }, 45},
    {[](const uint8_t* d, uint32_t n, int32_t p) { return SerialTest(d, n, p); }, 46},
    {[](const uint8_t* d, uint32_t n, int32_t) { return UniversalTest(d, n); }, 47},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(size - 2);
    const uint8_t* bytes = data + 2;
    // The selector's top values run the suites, the rest one test with a small signed parameter.
    const unsigned selector = data[0] % 17;
    const int32_t param = static_cast<int8_t>(data[1]) % 32;
    if (selector == 15) {
        const uint32_t quick = QuickRandomnessTest(bytes, length);
        uint32_t first = FrequencyTest(bytes, length);
        if (first == 0) {
            first = PokerTest(bytes, length, 2);
        }
        if (quick != first) {
            __builtin_trap();
        }
        return 0;
    }
    if (selector == 16) {
        const uint32_t rc = CompleteRandomnessTest(bytes, length);
        if (rc != 0 && rc != 32 && (rc < 33 || rc > 47)) {
            __builtin_trap();
        }
        return 0;
    }
    const Test& t = kTests[selector];
    const uint32_t rc = t.run(bytes, length, param);
    if (rc != 0 && rc != 32 && rc != t.failure) {
        __builtin_trap();
    }
    return 0;
}
