// Tests on counts of ones and of fixed patterns: frequency, block frequency, poker, and the
// cumulative sums of the ±1 walk.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "gm/base/gm_codes.h"
#include "gm/randomness/randomness_tests.h"
#include "gm/randomness/p_value_functions.h"

namespace gm::randomness {
namespace {

// For each byte: the walk's change over its 8 bits and the highest and lowest point the walk
// reaches within it, relative to where it entered.
struct ByteWalk {
    int delta[256];
    int high[256];
    int low[256];
    // Byte 0xC0 walks 1, 2, 1, 0, −1, −2, −3, −4: delta −4, high 2, low −4. The entry point itself
    // is not counted, so 0xFF has low 1.
    ByteWalk() {
        for (int b = 0; b < 256; ++b) {
            int s = 0, hi = -8, lo = 8;
            for (int bit = 7; bit >= 0; --bit) {
                s += ((b >> bit) & 1) != 0 ? 1 : -1;
                hi = std::max(hi, s);
                lo = std::min(lo, s);
            }
            delta[b] = s;
            high[b] = hi;
            low[b] = lo;
        }
    }
};

// The P-value for a walk of n steps whose greatest distance is z. z divides, so it must be at
// least 1; CumulativeSums ensures this, since the first step already moves the walk off zero.
double CumulativeSumsP(int64_t n, int64_t z) {
    const double sqrtN = std::sqrt(static_cast<double>(n));
    const double zd = static_cast<double>(z);
    // The bounds of the sums are integer divisions, as in the reference implementation whose
    // published P-values these reproduce.
    double sum1 = 0.0;
    // Division truncates toward zero: for n = 100 and z = 10, k runs from −9 / 4 = −2 to 9 / 4 =
    // 2, and in the second sum from −13 / 4 = −3 to 2.
    for (int64_t k = (-n / z + 1) / 4; k <= (n / z - 1) / 4; ++k) {
        sum1 += Normal((4 * k + 1) * zd / sqrtN) - Normal((4 * k - 1) * zd / sqrtN);
    }
    double sum2 = 0.0;
    for (int64_t k = (-n / z - 3) / 4; k <= (n / z - 1) / 4; ++k) {
        sum2 += Normal((4 * k + 3) * zd / sqrtN) - Normal((4 * k + 1) * zd / sqrtN);
    }
    return 1.0 - sum1 + sum2;
}

}  // namespace

// Sums (observed − expected)² / expected, so total and each probability must be above zero. Counts
// 8 and 12 at probability 0.5 of 20 give 0.4 + 0.4 = 0.8.
double ChiSquare(const int64_t* observed, const double* probability, int classes, int64_t total) {
    double chi2 = 0.0;
    for (int i = 0; i < classes; ++i) {
        const double expected = static_cast<double>(total) * probability[i];
        const double d = static_cast<double>(observed[i]) - expected;
        chi2 += d * d / expected;
    }
    return chi2;
}

PValues Frequency(const BitSequence& s) {
    const int64_t n = s.size();
    if (n < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    // Ones count +1 and zeros −1: 58 ones in 100 bits give 2 · 58 − 100 = 16.
    const double sum = static_cast<double>(2 * s.CountOnes(0, n) - n);
    return PValues::Of(
        std::erfc(std::fabs(sum) / std::sqrt(static_cast<double>(n)) / std::sqrt(2.0)));
}

PValues BlockFrequency(const BitSequence& s, int M) {
    const int64_t N = BlockCount(s, M);
    if (N < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    double sum = 0.0;
    for (int64_t j = 0; j < N; ++j) {
        // A block of M = 10 with 6 ones is 0.1 off one half and adds 4 · 10 · 0.01 = 0.4 to chi2.
        const double v = static_cast<double>(s.CountOnes(j * M, M)) / M - 0.5;
        sum += v * v;
    }
    const double chi2 = 4.0 * M * sum;
    return PValues::Of(Igamc(static_cast<double>(N) / 2.0, chi2 / 2.0));
}

PValues Poker(const BitSequence& s, int m) {
    if (m != 2 && m != 4 && m != 8) {
        return PValues::Error(kErrInvalidParameter);
    }
    const int64_t N = s.size() / m;
    if (N < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    const int patterns = 1 << m;
    std::array<int64_t, 256> count{};
    // m divides 64: whole words hold whole patterns.
    const int64_t fullWords = N * m / 64;
    const uint64_t mask = static_cast<uint64_t>(patterns - 1);
    for (int64_t q = 0; q < fullWords; ++q) {
        const uint64_t w = s.words()[static_cast<size_t>(q)];
        for (int shift = 64 - m; shift >= 0; shift -= m) {
            ++count[(w >> shift) & mask];
        }
    }
    for (int64_t j = fullWords * 64 / m; j < N; ++j) {
        ++count[s.BitsAt(j * m) >> (64 - m)];
    }
    double sumSquares = 0.0;
    for (int i = 0; i < patterns; ++i) {
        sumSquares += static_cast<double>(count[i]) * static_cast<double>(count[i]);
    }
    const double Nd = static_cast<double>(N);
    // Equals the chi-square sum over equally likely patterns, multiplied out so that only the
    // squared counts are needed.
    const double V = patterns / Nd * sumSquares - Nd;
    return PValues::Of(Igamc((patterns - 1) / 2.0, V / 2.0));
}

PValues CumulativeSums(const BitSequence& s) {
    static const ByteWalk walk;
    const int64_t n = s.size();
    if (n < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    int64_t S = 0, sup = 0, inf = 0;
    const int64_t fullBytes = n / 8;
    for (int64_t i = 0; i < fullBytes; ++i) {
        const unsigned b = s.Byte(i);
        // The table's extremes are relative to the walk's value on entering the byte, so S takes
        // its delta only after both comparisons.
        sup = std::max<int64_t>(sup, S + walk.high[b]);
        inf = std::min<int64_t>(inf, S + walk.low[b]);
        S += walk.delta[b];
    }
    for (int64_t i = fullBytes * 8; i < n; ++i) {
        S += s.Bit(i) != 0 ? 1 : -1;
        sup = std::max(sup, S);
        inf = std::min(inf, S);
    }
    const int64_t forward = std::max(sup, -inf);
    // Read from the last bit, the sums are S minus an earlier partial sum, so no second walk is
    // needed. Bits 1, 1, 0 give S = 1, sup = 2, inf = 0: 2 forward, 1 backward.
    const int64_t backward = std::max(sup - S, S - inf);
    return PValues::Of(CumulativeSumsP(n, forward), CumulativeSumsP(n, backward));
}

}  // namespace gm::randomness
