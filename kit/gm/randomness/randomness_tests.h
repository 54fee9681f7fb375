// The fifteen statistical tests of GM/T 0005-2012 as P-value computations on a bit sequence;
// where NIST SP 800-22 rev1a has the test, its formulas and tables. Each returns its P-values,
// or the code of a parameter out of range or an input too short to judge (no test passes on
// nothing). Real arithmetic throughout: no statistic is cut by an integer division.
#pragma once

#include <cstdint>

#include "gm/randomness/bit_sequence.h"

namespace gm::randomness {

constexpr double kAlpha = 0.01;

struct PValues {
    uint32_t error = 0;  // 32 (43 for the rank test) when the test could not be run
    int count = 0;
    double p[2] = {0.0, 0.0};

    static PValues Error(uint32_t code) {
        PValues v;
        v.error = code;
        return v;
    }
    static PValues Of(double p0) {
        PValues v;
        v.count = 1;
        v.p[0] = p0;
        return v;
    }
    static PValues Of(double p0, double p1) {
        PValues v = Of(p0);
        v.count = 2;
        v.p[1] = p1;
        return v;
    }
};

// The number of whole blocks of M bits, 0 when M < 1.
inline int64_t BlockCount(const BitSequence& s, int M) {
    return M < 1 ? 0 : s.size() / M;
}

// Pearson's χ² of class counts against their probabilities, over total observations.
double ChiSquare(const int64_t* observed, const double* probability, int classes, int64_t total);

PValues Frequency(const BitSequence& s);
PValues BlockFrequency(const BitSequence& s, int M);
PValues Poker(const BitSequence& s, int m);    // m = 2, 4 or 8
PValues CumulativeSums(const BitSequence& s);  // forward, backward

PValues Runs(const BitSequence& s);
PValues RunsDistribution(const BitSequence& s);
PValues LongestRunOfOnes(const BitSequence& s);

PValues Serial(const BitSequence& s, int m);  // two P-values
PValues ApproximateEntropy(const BitSequence& s, int m);

PValues BinaryDerivative(const BitSequence& s, int k);
PValues AutoCorrelation(const BitSequence& s, int d);

PValues Rank(const BitSequence& s);
PValues LinearComplexity(const BitSequence& s, int M);
PValues Universal(const BitSequence& s);
PValues DiscreteFourierTransform(const BitSequence& s);  // n even

}  // namespace gm::randomness
