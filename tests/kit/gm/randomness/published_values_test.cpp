// P-values against NIST SP 800-22 rev1a: the worked examples of its section 2 and the table of
// its Appendix B for the first 10^6 bits of e and √2, to 10^−6 (the publication rounds to six
// digits).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "gm/randomness/randomness_tests.h"
#include "randomness_test_support.h"

namespace {

using namespace gm::randomness;
using ptx_test::Bits;

constexpr double kPublished = 1e-6;

// The 100-bit example sequence of section 2 (the first 100 bits of π).
const char kEpsilon100[] =
    "1100100100001111110110101010001000100001011010001100001000110100110001001100011001100010"
    "100010111000";

BitSequence E(int64_t bits = 1000000) {
    return BitSequence(ptx_test::EBytes().data(), bits);
}

// published[1]: the second P-value where the test has one, else negative.
void ExpectPValues(const PValues& v, const double* published) {
    ASSERT_EQ(0u, v.error);
    EXPECT_NEAR(published[0], v.p[0], kPublished);
    if (published[1] >= 0) {
        ASSERT_EQ(2, v.count);
        EXPECT_NEAR(published[1], v.p[1], kPublished);
    }
}

TEST(PublishedPValues, WorkedExamplesOfSection2) {
    const struct {
        const char* name;
        PValues (*compute)();
        double published[2];
    } cases[] = {
        {"2.1.4 frequency", [] { return Frequency(Bits("1011010101")); }, {0.527089, -1}},
        {"2.1.8 frequency", [] { return Frequency(Bits(kEpsilon100)); }, {0.109599, -1}},
        {"2.2.4 block frequency M = 3",
         [] { return BlockFrequency(Bits("0110011010"), 3); },
         {0.801252, -1}},
        {"2.2.8 block frequency M = 10",
         [] { return BlockFrequency(Bits(kEpsilon100), 10); },
         {0.706438, -1}},
        {"2.3.4 runs", [] { return Runs(Bits("1001101011")); }, {0.147232, -1}},
        {"2.3.8 runs", [] { return Runs(Bits(kEpsilon100)); }, {0.500798, -1}},
        {"2.4.8 longest run of ones",
         [] {
             return LongestRunOfOnes(
                 Bits("11001100000101010110110001001100111000000000001001001101010100010001001111"
                      "010110100000001101011111001100111001101101100010110010"));
         },
         {0.180609, -1}},
        {"2.5.8 rank, 10^5 bits of e", [] { return Rank(E(100000)); }, {0.532069, -1}},
        {"2.9.8 universal, e", [] { return Universal(E()); }, {0.282568, -1}},
        {"2.10.8 linear complexity M = 1000, e",
         [] { return LinearComplexity(E(), 1000); },
         {0.845406, -1}},
        {"2.11.8 serial m = 2, e", [] { return Serial(E(), 2); }, {0.843764, 0.561915}},
        {"2.12.4 approximate entropy m = 3",
         [] { return ApproximateEntropy(Bits("0100110101"), 3); },
         {0.261961, -1}},
        {"2.12.8 approximate entropy m = 2",
         [] { return ApproximateEntropy(Bits(kEpsilon100), 2); },
         {0.235301, -1}},
        {"2.13.4 cumulative sums",
         [] { return CumulativeSums(Bits("1011010111")); },
         {0.4116588, 0.4116588}},
        {"2.13.8 cumulative sums",
         [] { return CumulativeSums(Bits(kEpsilon100)); },
         {0.219194, 0.114866}},
        // The publication prints 0.9057 and 0.8805 here, which do not follow from its own
        // ∇ψ² = 1.6 and ∇²ψ² = 0.8: igamc(2, 0.8) and igamc(1, 0.4) are these.
        {"2.11.4 serial m = 3", [] { return Serial(Bits("0011011101"), 3); }, {0.808792, 0.670320}},
        // The publication prints N1 = 46 and P = 0.168669; a transform of the sequence has 48
        // of the 50 moduli below T, which gives this.
        {"2.6.8 discrete Fourier transform",
         [] { return DiscreteFourierTransform(Bits(kEpsilon100)); },
         {0.646355, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPValues(c.compute(), c.published);
    }
}

// Appendix B's parameters: block frequency M = 128, approximate entropy m = 10, linear
// complexity M = 500, serial m = 16 (its first P-value).
TEST(PublishedPValues, AppendixB) {
    const struct {
        const char* name;
        PValues (*compute)(const BitSequence&);
        double e[2];
        double sqrt2[2];
    } cases[] = {
        {"frequency",
         [](const BitSequence& s) { return Frequency(s); },
         {0.953749, -1},
         {0.811881, -1}},
        {"block frequency",
         [](const BitSequence& s) { return BlockFrequency(s, 128); },
         {0.211072, -1},
         {0.833222, -1}},
        {"cumulative sums",
         [](const BitSequence& s) { return CumulativeSums(s); },
         {0.669887, 0.724266},
         {0.879009, 0.957206}},
        {"runs", [](const BitSequence& s) { return Runs(s); }, {0.561917, -1}, {0.313427, -1}},
        {"longest run",
         [](const BitSequence& s) { return LongestRunOfOnes(s); },
         {0.718945, -1},
         {0.012117, -1}},
        {"rank", [](const BitSequence& s) { return Rank(s); }, {0.306156, -1}, {0.823810, -1}},
        {"discrete Fourier transform",
         [](const BitSequence& s) { return DiscreteFourierTransform(s); },
         {0.847187, -1},
         {0.581909, -1}},
        {"universal",
         [](const BitSequence& s) { return Universal(s); },
         {0.282568, -1},
         {0.130805, -1}},
        {"approximate entropy",
         [](const BitSequence& s) { return ApproximateEntropy(s, 10); },
         {0.700073, -1},
         {0.884740, -1}},
        {"linear complexity",
         [](const BitSequence& s) { return LinearComplexity(s, 500); },
         {0.826335, -1},
         {0.317127, -1}},
        {"serial",
         [](const BitSequence& s) { return Serial(s, 16); },
         {0.766182, -1},
         {0.861925, -1}},
    };
    const BitSequence e = E(), sqrt2(ptx_test::Sqrt2Bytes().data(), 1000000);
    for (const auto& c : cases) {
        for (const auto& [sequence, name, published] :
             {std::make_tuple(&e, "e", c.e), std::make_tuple(&sqrt2, "sqrt 2", c.sqrt2)}) {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            ExpectPValues(c.compute(*sequence), published);
        }
    }
}

}  // namespace
