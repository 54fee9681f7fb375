/*
 * Runs randomness tests on a byte buffer or a whole file and folds their P-values into one status
 * code. The exported calls choose either a single test or a fixed list; the bytes become one bit
 * sequence that the tests of a list share, and each result is judged before the next test starts.
 * The first nonzero code ends the list, so a caller learns of one failure at most. The file
 * variants load the file and then go through the buffer entry points, so both routes judge alike.
 */
#include <new>
#include <optional>

#include "base/drav_c_print.h"
#include "gm/base/file_operation.h"
#include "gm/base/gm_codes.h"
#include "gm/randomness/gm_randomness.h"
#include "gm/randomness/randomness_tests.h"

using namespace gm;
using namespace gm::randomness;

namespace {

// The values index kCodes, so a test added or moved here needs its row added or moved there too,
// and kDft has to stay last for the size check.
enum class Test {
    kFrequency,
    kBlockFrequency,
    kPoker,
    kSerial,
    kRuns,
    kRunsDistribution,
    kLongestRun,
    kBinaryDerivative,
    kAutoCorrelation,
    kRank,
    kCumulativeSums,
    kApproximateEntropy,
    kLinearComplexity,
    kUniversal,
    kDft,
};

struct Run {
    Test test;
    // Block length, pattern length, shift or the like, depending on the test; 0 for tests that
    // take no parameter, where Compute ignores it.
    int param;
};

// Inputs of this many bytes or more have a bit count beyond a signed 32-bit number.
constexpr uint32_t kMaxBytes = 268435456;
constexpr uint32_t kBinaryDerivativeNoMemory = 0xFFFFFFFF;

// The two codes can coincide: approximate entropy reports its failure code when memory runs out as
// well, so its caller cannot tell the cases apart.
struct TestCodes {
    uint32_t failure;
    uint32_t noMemory;  // what the test reports when its working memory cannot be had
};

// In the order of Test.
const TestCodes kCodes[] = {
    {kFailFrequency, kErrNoMemory},
    {kFailBlockFrequency, kErrNoMemory},
    {kFailPoker, kErrNoMemory},
    {kFailSerial, kErrNoMemory},
    {kFailRuns, kErrNoMemory},
    {kFailRunsDistribution, kErrNoMemory},
    {kFailLongestRunOfOnes, kErrNoMemory},
    {kFailBinaryDerivative, kBinaryDerivativeNoMemory},
    {kFailAutoCorrelation, kErrNoMemory},
    {kFailMatrixRank, kErrNoMemory},
    {kFailCumulativeSums, kErrNoMemory},
    {kFailApproximateEntropy, kFailApproximateEntropy},
    {kFailLinearComplexity, kErrNoMemory},
    {kFailUniversal, kErrInvalidParameter},
    {kFailDiscreteFourierTransform, kErrNoMemory},
};
// This catches a missing or surplus row, but not two rows in the wrong order.
static_assert(sizeof kCodes / sizeof kCodes[0] == static_cast<size_t>(Test::kDft) + 1,
              "one row per test");

PValues Compute(const BitSequence& s, Run run) {
    switch (run.test) {
        case Test::kFrequency:
            return Frequency(s);
        case Test::kBlockFrequency:
            return BlockFrequency(s, run.param);
        case Test::kPoker:
            return Poker(s, run.param);
        case Test::kSerial:
            return Serial(s, run.param);
        case Test::kRuns:
            return Runs(s);
        case Test::kRunsDistribution:
            return RunsDistribution(s);
        case Test::kLongestRun:
            return LongestRunOfOnes(s);
        case Test::kBinaryDerivative:
            return BinaryDerivative(s, run.param);
        case Test::kAutoCorrelation:
            return AutoCorrelation(s, run.param);
        case Test::kRank:
            return Rank(s);
        case Test::kCumulativeSums:
            return CumulativeSums(s);
        case Test::kApproximateEntropy:
            return ApproximateEntropy(s, run.param);
        case Test::kLinearComplexity:
            return LinearComplexity(s, run.param);
        case Test::kUniversal:
            return Universal(s);
        case Test::kDft:
            return DiscreteFourierTransform(s);
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    return PValues::Error(kErrInvalidParameter);
}

// Turns one test's outcome into a code, in a fixed order: out of memory, could not be run, then
// the P-values. All P-values must reach kAlpha: a serial test with 0.30 and 0.004 yields
// kFailSerial, while exactly 0.01 passes.
uint32_t Judge(const BitSequence& s, Run run) {
    PValues v;
    try {
        v = Compute(s, run);
    } catch (const std::bad_alloc&) {
        if (run.test == Test::kRunsDistribution) {
            drav_c_print("Memory allocation failed!\n");
        }
        return kCodes[static_cast<size_t>(run.test)].noMemory;
    }
    // An error result has count 0, so without this check the loop below would have nothing to
    // reject and the test would pass.
    if (v.error != 0) {
        return v.error;
    }
    for (int i = 0; i < v.count; ++i) {
        if (!(v.p[i] >= kAlpha)) {  // NaN fails too
            return kCodes[static_cast<size_t>(run.test)].failure;
        }
    }
    return kOk;
}

// Runs the tests in order on the data's bits; the first result that is not 0 ends the list.
template <size_t N>
uint32_t RunAll(const uint8_t* data, uint32_t length, const Run (&runs)[N],
                bool announceReadFailure = false) {
    // Null is refused only with a nonzero length; null with length 0 goes on as a sequence of 0
    // bits.
    if (data == nullptr && length != 0) {
        return kErrNullArgument;
    }
    std::optional<BitSequence> bits;
    // The largest length let through, 268435455 bytes, gives 2147483640 bits; one byte more would
    // give 2^31. A longer input and a failed allocation both leave bits empty and end in
    // kErrNoMemory.
    if (length < kMaxBytes) {
        try {
            bits.emplace(data, 8 * static_cast<int64_t>(length));
        } catch (const std::bad_alloc&) {
        }
    }
    if (!bits) {
        if (announceReadFailure) {
            drav_c_print("Read bits from input failed!\n");
        }
        return kErrNoMemory;
    }
    uint32_t rc = kOk;
    for (const Run& run : runs) {
        rc = Judge(*bits, run);
        if (rc != kOk) {
            break;
        }
    }
    return rc;
}

uint32_t RunOne(const uint8_t* data, uint32_t length, Test test, int param = 0,
                bool announceReadFailure = false) {
    const Run runs[] = {{test, param}};
    return RunAll(data, length, runs, announceReadFailure);
}

// The order decides which code is returned when several tests would fail. A test that cannot run
// also ends the list, so an input under 1024 bits never passes: Rank finds no whole 32 × 32 matrix
// in it.
const Run kComplete[] = {
    {Test::kFrequency, 0},
    {Test::kPoker, 4},
    {Test::kPoker, 8},
    {Test::kApproximateEntropy, 2},
    {Test::kApproximateEntropy, 5},
    {Test::kAutoCorrelation, 1},
    {Test::kAutoCorrelation, 2},
    {Test::kAutoCorrelation, 8},
    {Test::kAutoCorrelation, 16},
    {Test::kBinaryDerivative, 3},
    {Test::kBinaryDerivative, 7},
    {Test::kBlockFrequency, 100},
    {Test::kCumulativeSums, 0},
    {Test::kDft, 0},
    {Test::kLinearComplexity, 500},
    {Test::kLongestRun, 0},
    {Test::kRank, 0},
    {Test::kRuns, 0},
    {Test::kRunsDistribution, 0},
    {Test::kSerial, 2},
    {Test::kSerial, 5},
    {Test::kUniversal, 0},
};

const Run kQuick[] = {{Test::kFrequency, 0}, {Test::kPoker, 2}};

// The whole file through fn; the file helpers' codes when it cannot be read.
template <typename Fn>
uint32_t OnFile(const char* path, Fn fn) {
    // The buffer lives only until fn returns, so fn must not keep the pointer.
    SecureBytes bytes;
    const uint32_t rc = ReadWholeFile(path, bytes);
    return rc != kOk ? rc : fn(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

DRAV_EXPORT uint32_t CompleteRandomnessTest(const uint8_t* data, uint32_t length) {
    return RunAll(data, length, kComplete);
}

DRAV_EXPORT uint32_t CompleteRandomnessTestOnBinFile(const char* path) {
    return OnFile(path, CompleteRandomnessTest);
}

DRAV_EXPORT uint32_t QuickRandomnessTest(const uint8_t* data, uint32_t length) {
    return RunAll(data, length, kQuick);
}

DRAV_EXPORT uint32_t QuickRandomnessTestOnBinFile(const char* path) {
    return OnFile(path, QuickRandomnessTest);
}

DRAV_EXPORT uint32_t FrequencyTestOnFile(const char* path) {
    return OnFile(path, FrequencyTest);
}

DRAV_EXPORT uint32_t PokerTestOnFile(const char* path, int32_t m) {
    // OnFile calls fn with data and length alone, so m travels in the capture.
    return OnFile(path,
                  [m](const uint8_t* data, uint32_t length) { return PokerTest(data, length, m); });
}

DRAV_EXPORT uint32_t FrequencyTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kFrequency);
}

DRAV_EXPORT uint32_t BlockFrequencyTest(const uint8_t* data, uint32_t length, int32_t M) {
    return RunOne(data, length, Test::kBlockFrequency, M, true);
}

DRAV_EXPORT uint32_t PokerTest(const uint8_t* data, uint32_t length, int32_t m) {
    return RunOne(data, length, Test::kPoker, m);
}

// An m outside 1 to 24 gives kErrInvalidParameter, as does an empty input.
DRAV_EXPORT uint32_t SerialTest(const uint8_t* data, uint32_t length, int32_t m) {
    return RunOne(data, length, Test::kSerial, m);
}

// A share of ones too far from one half fails before runs are counted: with 1600 bits the margin
// is 2 / 40 = 0.05, so 900 ones (0.5625) give P-value 0 and kFailRuns.
DRAV_EXPORT uint32_t RunsTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kRuns);
}

// Needs at least 5 bytes: runs of length 1 are expected (n + 2) / 8 times, which is 5.25 for 40
// bits but 4.25 for 32, below the required 5.
DRAV_EXPORT uint32_t RunsDistributionTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kRunsDistribution);
}

// Needs at least 16 bytes. The block length grows with the input: 8 bits below 784 bytes, 128 bits
// below 93750 bytes, 10000 bits from there on.
DRAV_EXPORT uint32_t LongestRunOfOnesRunsTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kLongestRun);
}

DRAV_EXPORT uint32_t BinaryDerivativeTest(const uint8_t* data, uint32_t length, int32_t k) {
    return RunOne(data, length, Test::kBinaryDerivative, k);
}

DRAV_EXPORT uint32_t AutoCorrelationTest(const uint8_t* data, uint32_t length, int32_t d) {
    return RunOne(data, length, Test::kAutoCorrelation, d);
}

// An input under 128 bytes holds no whole matrix and gets kFailMatrixRank, the same code as a
// failed test; bits after the last whole matrix are ignored.
DRAV_EXPORT uint32_t MatrixRankTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kRank);
}

DRAV_EXPORT uint32_t CumulativeSumsTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kCumulativeSums);
}

// The largest m is 23, one less than for the serial test, because patterns of m + 1 bits are
// counted.
DRAV_EXPORT uint32_t ApproximateEntropyTest(const uint8_t* data, uint32_t length, int32_t m) {
    return RunOne(data, length, Test::kApproximateEntropy, m);
}

// The block length is fixed at 500 bits, as in the complete list. So 63 bytes (504 bits) make one
// block, while 62 bytes (496 bits) give kErrInvalidParameter.
DRAV_EXPORT uint32_t LinearComplexityTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kLinearComplexity, 500, true);
}

DRAV_EXPORT uint32_t UniversalTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kUniversal);
}

// Whole bytes make the bit count a multiple of 8, which meets the test's need for an even length.
DRAV_EXPORT uint32_t DiscreteFourierTransformTest(const uint8_t* data, uint32_t length) {
    return RunOne(data, length, Test::kDft);
}
