// The exported tests and suites: verdicts, refusals, input limits, files, parallel runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gm/randomness/gm_randomness.h"
#include "gm/randomness/randomness_tests.h"
#include "ptx_test_support.h"
#include "randomness_test_support.h"

namespace {

using namespace gm::randomness;
using ptx_test::Bytes;

// Appends whole copies of the pattern and cuts the last one at n bytes. The pattern must not be
// empty, or the loop would never reach n.
Bytes Repeated(std::initializer_list<uint8_t> pattern, size_t n) {
    Bytes out;
    while (out.size() < n) {
        out.insert(out.end(), pattern.begin(), pattern.end());
    }
    out.resize(n);
    return out;
}

Bytes Noise(size_t n, uint64_t seed) {
    Bytes out(n);
    // The multiplication spreads small consecutive seeds over the whole word, and the added 1
    // keeps seed 0 away from the all-zero state, which the shifts below could never leave.
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

BitSequence BitsOf(const Bytes& b) {
    // The length is widened before it is multiplied, so the bit count is computed in 64 bits.
    return BitSequence(b.data(), 8 * static_cast<int64_t>(b.size()));
}

TEST(RandomnessSuite, Verdicts) {
    const Bytes& e = ptx_test::EBytes();
    const uint32_t n = static_cast<uint32_t>(e.size());
    EXPECT_EQ(0u, CompleteRandomnessTest(e.data(), n));
    EXPECT_EQ(0u, QuickRandomnessTest(e.data(), n));
    const Bytes zeros(2000, 0);
    EXPECT_EQ(33u, CompleteRandomnessTest(zeros.data(), 2000));
    EXPECT_EQ(33u, QuickRandomnessTest(zeros.data(), 2000));
    // 0101…: as many ones as zeros, but one pattern only.
    const Bytes alternating(2000, 0x55);
    EXPECT_EQ(0u, FrequencyTest(alternating.data(), 2000));
    // The frequency test passes this input, as the line above shows, so the suite goes on to the
    // poker test, whose code 34 it returns. Read in pairs, 0x55 holds only the pattern 01.
    EXPECT_EQ(34u, QuickRandomnessTest(alternating.data(), 2000));
    EXPECT_EQ(34u, CompleteRandomnessTest(alternating.data(), 2000));
    EXPECT_EQ(34u, PokerTest(alternating.data(), 2000, 2));
    // 60 % ones fails the runs test before its statistic.
    const Bytes sixty = Repeated({0xFF, 0xF0, 0xAA, 0x55, 0x3C}, 1250);
    // The five bytes hold 8 + 4 + 4 + 4 + 4 = 24 ones in 40 bits. Over 10,000 bits the share may
    // stray from one half by less than 2/√n = 0.02; here it strays by 0.1, so the P-value is set
    // to 0 outright.
    EXPECT_EQ(0.0, Runs(BitsOf(sixty)).p[0]);
    EXPECT_EQ(45u, RunsTest(sixty.data(), 1250));
}

TEST(RandomnessSuite, EveryTestRefusesEmptyAndTooShortInput) {
    // The prefix has to cover the largest minimum in the table, the 48,480 bytes of the universal
    // test.
    const Bytes e(ptx_test::EBytes().begin(), ptx_test::EBytes().begin() + 60000);
    const uint8_t* d = e.data();
    // The minima are whole bytes that reach a limit in bits. Block frequency with M = 100 needs 13
    // bytes, as 12 give only 96 bits; autocorrelation with shift 16 needs 3, as 2 give 16 bits and
    // leave no pair; rank needs 128, the 1024 bits of one 32 by 32 matrix.
    const struct {
        const char* name;
        std::function<uint32_t(uint32_t)> run;  // on the first bytes of e
        uint32_t shortest;                      // the fewest bytes the test judges
        uint32_t tooShort;                      // its result below that
    } cases[] = {
        {"frequency", [&](uint32_t n) { return FrequencyTest(d, n); }, 1, 32},
        {"block frequency", [&](uint32_t n) { return BlockFrequencyTest(d, n, 100); }, 13, 32},
        {"poker", [&](uint32_t n) { return PokerTest(d, n, 8); }, 1, 32},
        {"serial", [&](uint32_t n) { return SerialTest(d, n, 5); }, 1, 32},
        {"runs", [&](uint32_t n) { return RunsTest(d, n); }, 1, 32},
        {"runs distribution", [&](uint32_t n) { return RunsDistributionTest(d, n); }, 5, 32},
        {"longest run", [&](uint32_t n) { return LongestRunOfOnesRunsTest(d, n); }, 16, 32},
        // n <= k leaves nothing to count: the test's own failure.
        {"binary derivative", [&](uint32_t n) { return BinaryDerivativeTest(d, n, 7); }, 1, 37},
        {"autocorrelation", [&](uint32_t n) { return AutoCorrelationTest(d, n, 16); }, 3, 32},
        {"rank", [&](uint32_t n) { return MatrixRankTest(d, n); }, 128, 43},
        {"cumulative sums", [&](uint32_t n) { return CumulativeSumsTest(d, n); }, 1, 32},
        {"approximate entropy", [&](uint32_t n) { return ApproximateEntropyTest(d, n, 5); }, 1, 32},
        {"linear complexity", [&](uint32_t n) { return LinearComplexityTest(d, n); }, 63, 32},
        {"universal", [&](uint32_t n) { return UniversalTest(d, n); }, 48480, 32},
        {"discrete Fourier transform",
         [&](uint32_t n) { return DiscreteFourierTransformTest(d, n); }, 1, 32},
        {"quick suite", [&](uint32_t n) { return QuickRandomnessTest(d, n); }, 1, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tooShort, c.run(0));
        EXPECT_EQ(c.tooShort, c.run(c.shortest - 1));
        const uint32_t judged = c.run(c.shortest);
        // At its minimum length an input may pass or fail on its merits; what is ruled out is that
        // it is still refused as too short, with 32 or with the rank test's 43.
        EXPECT_TRUE(judged != 32 && judged != 43) << judged;
    }
    // Below 38 bits the runs distribution has no length expected 5 times.
    EXPECT_EQ(32u, RunsDistribution(ptx_test::Bits(std::string(37, '1'))).error);
    // The expected number of runs of length 1 is (n - 1 + 3) / 8, which is 40 / 8 = 5 for 38 bits
    // but only 4.875 for 37.
    EXPECT_EQ(1, RunsDistribution(ptx_test::Bits(std::string(38, '1'))).count);
}

TEST(RandomnessSuite, ParametersOutOfRange) {
    const Bytes& e = ptx_test::EBytes();
    const uint8_t* d = e.data();
    const uint32_t n = 10000;
    // Lengths 2, 4 and 8 are accepted elsewhere in these tests; the values here lie between and
    // around them.
    for (int m : {0, 1, 3, 5, 16}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(32u, PokerTest(d, n, m));
    }
    EXPECT_EQ(32u, BlockFrequencyTest(d, n, 0));
    EXPECT_EQ(32u, BlockFrequencyTest(d, n, -5));
    EXPECT_EQ(32u, SerialTest(d, n, 0));
    EXPECT_EQ(32u, SerialTest(d, n, 25));
    EXPECT_EQ(32u, ApproximateEntropyTest(d, n, 0));
    // Approximate entropy also counts patterns one bit longer than m, so m = 24 reaches the 25
    // bits that the serial test refuses above.
    EXPECT_EQ(32u, ApproximateEntropyTest(d, n, 24));
    EXPECT_EQ(32u, AutoCorrelationTest(d, n, 0));
    // 10,000 bytes are 80,000 bits, so a shift of 80,000 leaves no pair of bits to compare. The
    // binary derivative below treats its k of the same size differently: it answers with its own
    // failure, 37, and keeps 32 for a negative k.
    EXPECT_EQ(32u, AutoCorrelationTest(d, n, 80000));
    EXPECT_EQ(32u, BinaryDerivativeTest(d, n, -1));
    EXPECT_EQ(37u, BinaryDerivativeTest(d, n, 80000));
    EXPECT_EQ(37u, BinaryDerivativeTest(d, 1, 8));
    EXPECT_NE(37u, BinaryDerivativeTest(d, 1, 7)) << "one bit left is judged";
    EXPECT_EQ(1u, FrequencyTest(nullptr, 10));
    EXPECT_EQ(1u, CompleteRandomnessTest(nullptr, 10));
    // Inputs whose bit count does not fit 31 bits are refused before they are read.
    EXPECT_EQ(4u, CompleteRandomnessTest(d, 268435456));
}

// A test with two P-values fails when either fails: inputs are searched, deterministically,
// among noise where only the second P-value is below 0.01.
TEST(RandomnessSuite, SecondPValueAloneFailsTheTest) {
    // Each row pairs the function that returns both P-values with the exported test on the same
    // parameters, so that the search and the verdict concern the same statistic.
    const struct {
        const char* name;
        std::function<PValues(const BitSequence&)> pValues;
        std::function<uint32_t(const Bytes&)> exported;
        uint32_t failure;
    } cases[] = {
        {"serial m = 2", [](const BitSequence& s) { return Serial(s, 2); },
         [](const Bytes& b) { return SerialTest(b.data(), static_cast<uint32_t>(b.size()), 2); },
         46},
        {"cumulative sums", [](const BitSequence& s) { return CumulativeSums(s); },
         [](const Bytes& b) {
             return CumulativeSumsTest(b.data(), static_cast<uint32_t>(b.size()));
         },
         39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool found = false;
        for (uint64_t seed = 1; seed < 20000 && !found; ++seed) {
            const Bytes b = Noise(128, seed);
            const PValues v = c.pValues(BitsOf(b));
            // The first P-value passes the 0.01 level here, so the failure code can only come from
            // the second.
            if (v.p[0] >= 0.01 && v.p[1] < 0.01) {
                found = true;
                EXPECT_EQ(c.failure, c.exported(b)) << "seed " << seed;
            }
        }
        // Without this check, a search that finds no such input would let the test pass without
        // having compared anything.
        EXPECT_TRUE(found);
    }
}

TEST(RandomnessSuite, FileForms) {
    ptx_test::TempDir dir;
    const std::string e = dir.File("e.bin"), alternating = dir.File("55.bin");
    ptx_test::WriteFileBytes(e, ptx_test::EBytes());
    ptx_test::WriteFileBytes(alternating, Bytes(1000, 0x55));
    EXPECT_EQ(0u, CompleteRandomnessTestOnBinFile(e.c_str()));
    EXPECT_EQ(0u, QuickRandomnessTestOnBinFile(e.c_str()));
    EXPECT_EQ(0u, FrequencyTestOnFile(alternating.c_str()));
    EXPECT_EQ(34u, PokerTestOnFile(alternating.c_str(), 4));
    EXPECT_EQ(34u, QuickRandomnessTestOnBinFile(alternating.c_str()));
    EXPECT_EQ(32u, PokerTestOnFile(alternating.c_str(), 3));

    const std::string missing = dir.File("missing.bin"), big = dir.File("big.bin");
    EXPECT_EQ(2u, CompleteRandomnessTestOnBinFile(missing.c_str()));
    EXPECT_EQ(2u, FrequencyTestOnFile(missing.c_str()));
    ptx_test::WriteFileBytes(big, {});
    // Extends the empty file to 2^28 + 1 bytes without writing them, so the size limit can be
    // tested without producing that much data.
    ASSERT_EQ(0, truncate(big.c_str(), 268435457));
    EXPECT_EQ(3u, CompleteRandomnessTestOnBinFile(big.c_str()));
    EXPECT_EQ(3u, QuickRandomnessTestOnBinFile(big.c_str()));
    EXPECT_EQ(1u, CompleteRandomnessTestOnBinFile(nullptr));
    EXPECT_EQ(1u, PokerTestOnFile(nullptr, 2));
    const std::string empty = dir.File("empty.bin");
    ptx_test::WriteFileBytes(empty, {});
    // An existing file with no bytes gets the answer for too little input, 32, not the 2 of a file
    // that is missing.
    EXPECT_EQ(32u, QuickRandomnessTestOnBinFile(empty.c_str()));
}

// The suites keep nothing between runs: threads running them at once get the verdicts of runs
// one after the other.
TEST(RandomnessSuite, SuitesRunInParallel) {
    const Bytes& e = ptx_test::EBytes();
    const Bytes& sqrt2 = ptx_test::Sqrt2Bytes();
    const std::vector<Bytes> inputs = {Bytes(e.begin(), e.begin() + 50000),
                                       Bytes(sqrt2.begin(), sqrt2.begin() + 50000),
                                       Bytes(50000, 0x55)};
    std::vector<uint32_t> sequential;
    for (const Bytes& b : inputs) {
        sequential.push_back(CompleteRandomnessTest(b.data(), static_cast<uint32_t>(b.size())));
    }
    // Sized before the threads start, so the vector never reallocates under them; each thread
    // writes only its own element, which needs no lock.
    std::vector<uint32_t> parallel(inputs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run; the
        // vectors are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            parallel[i] =
                CompleteRandomnessTest(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()));
        });
    }
    // The results may be read only after the joins, which also order the threads' writes before
    // the comparison.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(sequential, parallel);
}

}  // namespace
