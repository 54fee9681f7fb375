// Tests on overlapping patterns, the sequence read as a circle: serial and approximate entropy.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gm/base/gm_codes.h"
#include "gm/randomness/randomness_tests.h"
#include "gm/randomness/p_value_functions.h"

namespace gm::randomness {
namespace {

// The longest pattern counted; its table takes 2^24 counts.
constexpr int kMaxPattern = 24;

// counts[p]: the number of positions i where εi … εi+k−1 (indices modulo n) spell p, first
// bit most significant.
std::vector<uint32_t> CyclicPatternCounts(const BitSequence& s, int k) {
    const int64_t n = s.size();
    std::vector<uint32_t> counts(size_t{1} << k, 0);
    const unsigned drop = 64 - static_cast<unsigned>(k);
    const int64_t whole = std::max<int64_t>(0, n - k + 1);  // windows inside the sequence
    for (int64_t i = 0; i < whole; ++i) {
        ++counts[s.BitsAt(i) >> drop];
    }
    // The windows that run past the end and go on from the start.
    for (int64_t i = whole; i < n; ++i) {
        uint32_t window = 0;
        for (int j = 0; j < k; ++j) {
            window = (window << 1) | static_cast<uint32_t>(s.Bit((i + j) % n));
        }
        ++counts[window];
    }
    return counts;
}

// The counts of the patterns one bit shorter: each k-bit pattern starts with its (k−1)-bit one.
std::vector<uint32_t> Shorter(const std::vector<uint32_t>& counts) {
    std::vector<uint32_t> out(counts.size() / 2);
    for (size_t p = 0; p < out.size(); ++p) {
        out[p] = counts[2 * p] + counts[2 * p + 1];
    }
    return out;
}

// ψ² of the pattern length whose counts these are (ψ² of length 0 is 0).
double Psi2(const std::vector<uint32_t>& counts, int64_t n) {
    if (counts.size() == 1) {
        return 0.0;
    }
    double sum = 0.0;
    for (uint32_t c : counts) {
        sum += static_cast<double>(c) * static_cast<double>(c);
    }
    return static_cast<double>(counts.size()) / static_cast<double>(n) * sum -
           static_cast<double>(n);
}

// φ of the pattern length whose counts these are: (1/n) Σ C ln(C/n).
double Phi(const std::vector<uint32_t>& counts, int64_t n) {
    const double nd = static_cast<double>(n);
    double sum = 0.0;
    for (uint32_t c : counts) {
        if (c > 0) {
            sum += c * std::log(c / nd);
        }
    }
    return sum / nd;
}

}  // namespace

PValues Serial(const BitSequence& s, int m) {
    const int64_t n = s.size();
    if (m < 1 || m > kMaxPattern || n < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    const std::vector<uint32_t> countsM = CyclicPatternCounts(s, m);
    const std::vector<uint32_t> countsM1 = Shorter(countsM);
    const double psiM = Psi2(countsM, n);
    const double psiM1 = Psi2(countsM1, n);
    const double psiM2 = m >= 2 ? Psi2(Shorter(countsM1), n) : 0.0;
    const double del1 = psiM - psiM1;
    const double del2 = psiM - 2.0 * psiM1 + psiM2;
    return PValues::Of(Igamc(std::ldexp(1.0, m - 2), del1 / 2.0),
                       Igamc(std::ldexp(1.0, m - 3), del2 / 2.0));
}

PValues ApproximateEntropy(const BitSequence& s, int m) {
    const int64_t n = s.size();
    if (m < 1 || m + 1 > kMaxPattern || n < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    const std::vector<uint32_t> countsM1 = CyclicPatternCounts(s, m + 1);
    const double apEn = Phi(Shorter(countsM1), n) - Phi(countsM1, n);
    const double chi2 = 2.0 * static_cast<double>(n) * (std::log(2.0) - apEn);
    return PValues::Of(Igamc(std::ldexp(1.0, m - 1), chi2 / 2.0));
}

}  // namespace gm::randomness
