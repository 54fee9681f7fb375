// Maurer's universal statistical test: how far back each L-bit block was last seen.
#include <cmath>
#include <vector>

#include "gm/base/gm_codes.h"
#include "gm/randomness/randomness_tests.h"

namespace gm::randomness {
namespace {

struct UniversalRow {
    int64_t fromBits;  // the block length applies from this sequence length on
    double expected;
    double variance;
};

// Block lengths 6 … 16.
const UniversalRow kRows[] = {
    {387840, 5.2177052, 2.954},    {904960, 6.1962507, 3.125},     {2068480, 7.1836656, 3.238},
    {4654080, 8.1764248, 3.311},   {10342400, 9.1723243, 3.356},   {22753280, 10.170032, 3.384},
    {49643520, 11.168765, 3.401},  {107560960, 12.168070, 3.410},  {231669760, 13.167693, 3.416},
    {496435200, 14.167488, 3.419}, {1059061760, 15.167379, 3.421},
};

}  // namespace

// Sequences shorter than the first row's length get an error, so the table index and K below are
// valid whenever they are used.
PValues Universal(const BitSequence& s) {
    const int64_t n = s.size();
    int row = -1;
    // The thresholds ascend, so the last one not above n wins: n = 1000000 passes 387840 and
    // 904960 and stays at row 1, L = 7.
    for (int i = 0; i < static_cast<int>(sizeof kRows / sizeof kRows[0]); ++i) {
        if (n >= kRows[i].fromBits) {
            row = i;
        }
    }
    if (row < 0) {
        return PValues::Error(kErrInvalidParameter);
    }
    const int L = 6 + row;
    const int64_t Q = 10 * (int64_t{1} << L);
    // The first Q blocks only fill the table and the other K are scored: n = 387840 gives L = 6, Q
    // = 640 and K = 64640 - 640 = 64000.
    const int64_t K = n / L - Q;
    // Keeps the top L bits of the word, an index below 2^L.
    const unsigned drop = 64 - static_cast<unsigned>(L);
    std::vector<int64_t> last(size_t{1} << L, 0);
    for (int64_t i = 1; i <= Q; ++i) {
        last[s.BitsAt((i - 1) * L) >> drop] = i;
    }
    double sum = 0.0;
    // Blocks count from 1, so a stored 0 means not seen yet and the distance is i itself; it is at
    // least 1, which keeps the logarithm finite.
    for (int64_t i = Q + 1; i <= Q + K; ++i) {
        int64_t& seen = last[s.BitsAt((i - 1) * L) >> drop];
        sum += std::log2(static_cast<double>(i - seen));
        seen = i;
    }
    const double Kd = static_cast<double>(K);
    const double phi = sum / Kd;
    const double c = 0.7 - 0.8 / L + (4.0 + 32.0 / L) * std::pow(Kd, -3.0 / L) / 15.0;
    const double sigma = c * std::sqrt(kRows[row].variance / Kd);
    return PValues::Of(std::erfc(std::fabs(phi - kRows[row].expected) / (std::sqrt(2.0) * sigma)));
}

}  // namespace gm::randomness
