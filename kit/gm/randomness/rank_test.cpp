// The binary matrix rank test: ranks over GF(2) of disjoint 32 × 32 matrices, one row a word.
#include <cmath>
#include <utility>

#include "gm/base/gm_codes.h"
#include "gm/randomness/randomness_tests.h"

namespace gm::randomness {
namespace {

constexpr int kSide = 32;

// Rank over GF(2) by forward elimination; a row is a word, column c its bit c.
int RankOf(uint32_t (&rows)[kSide]) {
    int rank = 0;
    for (int col = kSide - 1; col >= 0 && rank < kSide; --col) {
        int pivot = rank;
        while (pivot < kSide && ((rows[pivot] >> col) & 1u) == 0) {
            ++pivot;
        }
        if (pivot == kSide) {
            continue;
        }
        std::swap(rows[rank], rows[pivot]);
        const uint32_t pivotRow = rows[rank];
        for (int r = rank + 1; r < kSide; ++r) {
            rows[r] ^= pivotRow & (0u - ((rows[r] >> col) & 1u));
        }
        ++rank;
    }
    return rank;
}

// The probability that a random 32 × 32 matrix has rank r (r = 32 or 31), as the reference
// implementation computes it.
double RankProbability(int r) {
    double product = 1.0;
    for (int i = 0; i <= r - 1; ++i) {
        const double a = 1.0 - std::ldexp(1.0, i - kSide);
        product *= a * a / (1.0 - std::ldexp(1.0, i - r));
    }
    return std::ldexp(1.0, r * (2 * kSide - r) - kSide * kSide) * product;
}

}  // namespace

PValues Rank(const BitSequence& s) {
    const int64_t N = s.size() / (kSide * kSide);
    if (N == 0) {
        return PValues::Error(kFailMatrixRank);
    }
    int64_t full = 0, oneLess = 0;
    for (int64_t k = 0; k < N; ++k) {
        uint32_t rows[kSide];
        for (int r = 0; r < kSide; ++r) {
            rows[r] = static_cast<uint32_t>(s.BitsAt(k * kSide * kSide + r * kSide) >> 32);
        }
        const int rank = RankOf(rows);
        full += rank == kSide;
        oneLess += rank == kSide - 1;
    }
    const double p32 = RankProbability(32), p31 = RankProbability(31);
    const double probability[3] = {p32, p31, 1.0 - (p32 + p31)};
    const int64_t observed[3] = {full, oneLess, N - full - oneLess};
    const double chi2 = ChiSquare(observed, probability, 3, N);
    return PValues::Of(std::exp(-chi2 / 2.0));
}

}  // namespace gm::randomness
