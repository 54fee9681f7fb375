// Tests on bits at a distance: the binary derivative and the autocorrelation.
#include <cmath>
#include <utility>
#include <vector>

#include "gm/base/gm_codes.h"
#include "gm/randomness/randomness_tests.h"

namespace gm::randomness {

PValues BinaryDerivative(const BitSequence& s, int k) {
    const int64_t n = s.size();
    if (k < 0) {
        return PValues::Error(kErrInvalidParameter);
    }
    // No bit is left after k derivatives: the statistic has no value, and the test fails.
    if (n - k < 1) {
        return PValues::Of(std::nan(""));
    }
    // Over GF(2) the k-th derivative is (1 + x)^k = Π (1 + x^(2^j)) over the bits j of k: one
    // pass εi ^= εi+2^j per bit of k instead of k passes, in place (a word reads only words at
    // or after its own).
    std::vector<uint64_t> words = s.words();
    int64_t length = n;
    for (int64_t shift = 1; shift <= k; shift <<= 1) {
        if ((k & shift) == 0) {
            continue;
        }
        for (int64_t pos = 0; pos < length - shift; pos += 64) {
            words[static_cast<size_t>(pos >> 6)] ^= BitSequence::BitsAt(words.data(), pos + shift);
        }
        length -= shift;
    }
    const BitSequence x(std::move(words), length);
    const double S = static_cast<double>(2 * x.CountOnes(0, length) - length);
    return PValues::Of(
        std::erfc(std::fabs(S) / std::sqrt(static_cast<double>(length)) / std::sqrt(2.0)));
}

PValues AutoCorrelation(const BitSequence& s, int d) {
    const int64_t n = s.size();
    if (d < 1 || n - d < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    const double count = static_cast<double>(n - d);
    const double A = static_cast<double>(s.CountDifferences(d, n - d));
    const double V = (2.0 * A - count) / std::sqrt(count);
    return PValues::Of(std::erfc(std::fabs(V) / std::sqrt(2.0)));
}

}  // namespace gm::randomness
