// The linear complexity test: the Berlekamp–Massey algorithm over GF(2) on each block, a word
// at a time.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gm/base/gm_codes.h"
#include "gm/randomness/randomness_tests.h"
#include "gm/randomness/p_value_functions.h"

namespace gm::randomness {
namespace {

using Words = std::vector<uint64_t>;

// 64 bits of w from bit offset off, bit i of w (LSB-first numbering) as bit 0.
uint64_t Chunk(const Words& w, size_t off) {
    const size_t q = off >> 6;
    const unsigned b = static_cast<unsigned>(off & 63);
    return (w[q] >> b) | ((w[q + 1] << 1) << (63 - b));
}

// Bit storage of one Berlekamp–Massey run over blocks of M bits, reused block after block.
class BerlekampMassey {
public:
    explicit BerlekampMassey(int M)
        : M_(M),
          words_(static_cast<size_t>(M) / 64 + 2),
          reversed_(2 * words_ + 2),
          c_(words_),
          b_(words_),
          t_(words_) {}

    // The linear complexity of the M bits from position start.
    int Run(const BitSequence& s, int64_t start) {
        // reversed_ bit j (LSB-first) = bit M−1−j of the block, so that the discrepancy at step
        // N is the parity of C AND the reversed bits from M−1−N.
        std::fill(reversed_.begin(), reversed_.end(), 0);
        for (int q = 0; q * 64 < M_; ++q) {
            const int p = M_ - 64 * (q + 1);
            reversed_[static_cast<size_t>(q)] =
                p >= 0 ? s.BitsAt(start + p) : s.BitsAt(start) >> -p;
        }
        std::fill(c_.begin(), c_.end(), 0);
        std::fill(b_.begin(), b_.end(), 0);
        c_[0] = b_[0] = 1;
        int L = 0, m = -1;
        size_t bTop = 0;  // the highest word of B that may be set
        for (int N = 0; N < M_; ++N) {
            const size_t off = static_cast<size_t>(M_ - 1 - N);
            uint64_t parity = 0;
            for (size_t q = 0; q <= static_cast<size_t>(L) / 64; ++q) {
                parity ^= c_[q] & Chunk(reversed_, off + 64 * q);
            }
            if (__builtin_parityll(parity) == 0) {
                continue;
            }
            const bool grow = 2 * L <= N;
            if (grow) {
                t_ = c_;
            }
            AddShifted(static_cast<size_t>(N - m), bTop);
            if (grow) {
                L = N + 1 - L;
                m = N;
                b_.swap(t_);
                bTop = static_cast<size_t>(L) / 64 + 1;
            }
        }
        return L;
    }

private:
    // C ^= B · x^shift, within the words kept.
    void AddShifted(size_t shift, size_t bTop) {
        const size_t ws = shift / 64;
        const unsigned bs = static_cast<unsigned>(shift % 64);
        const size_t last = std::min(words_ - 1, bTop + ws + 1);
        for (size_t q = last + 1; q-- > ws;) {
            uint64_t v = b_[q - ws] << bs;
            if (bs != 0 && q > ws) {
                v |= b_[q - ws - 1] >> (64 - bs);
            }
            c_[q] ^= v;
        }
    }

    const int M_;
    const size_t words_;
    Words reversed_, c_, b_, t_;
};

}  // namespace

PValues LinearComplexity(const BitSequence& s, int M) {
    const int64_t N = BlockCount(s, M);
    if (N < 1) {
        return PValues::Error(kErrInvalidParameter);
    }
    const double Md = M;
    const double sign = M % 2 == 0 ? 1.0 : -1.0;  // (−1)^M
    const double mu = Md / 2.0 + (9.0 - sign) / 36.0 - (Md / 3.0 + 2.0 / 9.0) / std::ldexp(1.0, M);
    int64_t nu[7] = {};
    BerlekampMassey bm(M);
    for (int64_t block = 0; block < N; ++block) {
        const double T = sign * (bm.Run(s, block * M) - mu) + 2.0 / 9.0;
        const int cls = T <= -2.5   ? 0
                        : T <= -1.5 ? 1
                        : T <= -0.5 ? 2
                        : T <= 0.5  ? 3
                        : T <= 1.5  ? 4
                        : T <= 2.5  ? 5
                                    : 6;
        ++nu[cls];
    }
    // The first probability is the reference implementation's 0.01047 (not 0.010417): the
    // published P-values depend on it.
    static const double kPi[7] = {0.01047, 0.03125, 0.125, 0.5, 0.25, 0.0625, 0.020833};
    const double chi2 = ChiSquare(nu, kPi, 7, N);
    return PValues::Of(Igamc(3.0, chi2 / 2.0));
}

}  // namespace gm::randomness
