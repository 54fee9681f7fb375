// Tests on runs (maximal stretches of equal bits): the number of runs, the distribution of run
// lengths, and the longest run of ones in a block.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "gm/base/gm_codes.h"
#include "gm/randomness/randomness_tests.h"
#include "gm/randomness/p_value_functions.h"

namespace gm::randomness {
namespace {

// For each byte: the ones it starts with (from the first bit), ends with, and its longest run.
struct ByteRuns {
    int leading[256];
    int trailing[256];
    int longest[256];
    ByteRuns() {
        for (int b = 0; b < 256; ++b) {
            int run = 0, best = 0;
            for (int bit = 7; bit >= 0; --bit) {
                run = ((b >> bit) & 1) != 0 ? run + 1 : 0;
                best = std::max(best, run);
            }
            trailing[b] = run;
            longest[b] = best;
            int lead = 0;
            while (lead < 8 && ((b >> (7 - lead)) & 1) != 0) {
                ++lead;
            }
            leading[b] = lead;
        }
    }
};

// The longest run of ones in the bytes [first, first + count).
int LongestRunInBytes(const BitSequence& s, int64_t first, int64_t count) {
    static const ByteRuns runs;
    int best = 0, current = 0;
    for (int64_t i = first; i < first + count; ++i) {
        const unsigned b = s.Byte(i);
        if (b == 0xFF) {
            current += 8;
            continue;
        }
        best = std::max({best, current + runs.leading[b], runs.longest[b]});
        current = runs.trailing[b];
    }
    return std::max(best, current);
}

struct LongestRunClasses {
    int M;
    int K;
    int v0;  // class values v0 … v0 + K
    double pi[7];
};

const LongestRunClasses& ClassesFor(int64_t n) {
    static const LongestRunClasses kShort = {8, 3, 1, {0.21484375, 0.3671875, 0.23046875, 0.1875}};
    static const LongestRunClasses kMedium = {
        128, 5, 4, {0.1174035788, 0.242955959, 0.249363483, 0.17517706, 0.102701071, 0.112398847}};
    static const LongestRunClasses kLong = {
        10000, 6, 10, {0.0882, 0.2092, 0.2483, 0.1933, 0.1208, 0.0675, 0.0727}};
    return n < 6272 ? kShort : n < 750000 ? kMedium : kLong;
}

}  // namespace

PValues Runs(const BitSequence& s) {
    const int64_t n = s.size();
    if (n < 2) {
        return PValues::Error(kErrInvalidParameter);
    }
    const double nd = static_cast<double>(n);
    const double pi = static_cast<double>(s.CountOnes(0, n)) / nd;
    if (std::fabs(pi - 0.5) > 2.0 / std::sqrt(nd)) {
        return PValues::Of(0.0);
    }
    const double V = 1.0 + static_cast<double>(s.CountDifferences(1, n - 1));
    const double spread = pi * (1.0 - pi);
    return PValues::Of(
        std::erfc(std::fabs(V - 2.0 * nd * spread) / (2.0 * std::sqrt(2.0 * nd) * spread)));
}

PValues RunsDistribution(const BitSequence& s) {
    const int64_t n = s.size();
    // Expected runs of length i of each bit value, and the last length expected 5 times.
    std::vector<double> e(1, 0.0);
    for (int i = 1; i < 62; ++i) {
        const double ei = static_cast<double>(n - i + 3) / std::ldexp(1.0, i + 2);
        if (ei < 5.0) {
            break;
        }
        e.push_back(ei);
    }
    const int k = static_cast<int>(e.size()) - 1;
    if (k < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    // count[v][i]: runs of bit v of length i (1 … k).
    std::vector<int64_t> count[2] = {std::vector<int64_t>(k + 1), std::vector<int64_t>(k + 1)};
    int64_t start = 0;
    auto endRun = [&](int64_t end) {
        const int64_t length = end - start;
        if (length <= k) {
            ++count[s.Bit(start)][static_cast<size_t>(length)];
        }
        start = end;
    };
    // A run ends after each position where the next bit differs.
    for (int64_t pos = 0; pos < n - 1; pos += 64) {
        const int64_t valid = std::min<int64_t>(64, n - 1 - pos);
        uint64_t changes = s.words()[static_cast<size_t>(pos >> 6)] ^ s.BitsAt(pos + 1);
        changes &= ~uint64_t{0} << (64 - valid);
        while (changes != 0) {
            const int lead = __builtin_clzll(changes);
            endRun(pos + lead + 1);
            changes &= ~(uint64_t{1} << (63 - lead));
        }
    }
    endRun(n);
    double V = 0.0;
    for (int i = 1; i <= k; ++i) {
        for (int v = 0; v < 2; ++v) {
            const double d =
                static_cast<double>(count[v][static_cast<size_t>(i)]) - e[static_cast<size_t>(i)];
            V += d * d / e[static_cast<size_t>(i)];
        }
    }
    return PValues::Of(Igamc(k - 1.0, V / 2.0));
}

PValues LongestRunOfOnes(const BitSequence& s) {
    const int64_t n = s.size();
    if (n < 128) {
        return PValues::Error(kErrInvalidParameter);
    }
    const LongestRunClasses& c = ClassesFor(n);
    const int64_t N = n / c.M;
    int64_t nu[7] = {};
    for (int64_t block = 0; block < N; ++block) {
        // Every block length is whole bytes.
        const int v = LongestRunInBytes(s, block * c.M / 8, c.M / 8);
        ++nu[std::clamp(v - c.v0, 0, c.K)];
    }
    const double chi2 = ChiSquare(nu, c.pi, c.K + 1, N);
    const double p = Igamc(c.K / 2.0, chi2 / 2.0);
    return PValues::Of(p >= 0.0 && p <= 1.0 ? p : std::numeric_limits<double>::quiet_NaN());
}

}  // namespace gm::randomness
